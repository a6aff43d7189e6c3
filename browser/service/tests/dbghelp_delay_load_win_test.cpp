/*
 * Feeds hand-made delay-load failures to the dbghelp exception filter and checks whether it
 * supplies a stub or passes the exception on. The filter is called directly, so nothing is really
 * raised. The global g_previousExceptionFilter decides where unhandled cases go, so the tests set
 * it and the fixture restores it.
 */
#include "browser/service/dbghelp_delay_load_win.h"

#include <delayimp.h>
#include <gtest/gtest.h>

namespace vrx {
namespace browser {
namespace {

// The code the delay-load helper raises when the DLL was loaded but lacks the procedure.
constexpr DWORD kProcNotFound = VcppException(ERROR_SEVERITY_ERROR, ERROR_PROC_NOT_FOUND);

int g_previousCalls = 0;
LONG WINAPI RecordingPrevious(EXCEPTION_POINTERS*) {
    ++g_previousCalls;
    // None of the values a filter normally returns (-1, 0 and 1), so a 7 can only have come
    // through this function.
    return 7;
}

// A delay-load failure as the helper raises it, for the named procedure.
struct SyntheticFailure {
    DelayLoadInfo info{};
    EXCEPTION_RECORD record{};
    EXCEPTION_POINTERS pointers{};

    SyntheticFailure(DWORD code, const char* name, bool byName = true, DWORD params = 1) {
        info.cb = sizeof(info);
        info.szDll = "dbghelp.dll";
        // Name and ordinal share one union; this flag says which of them is valid.
        info.dlp.fImportByName = byName;
        if (byName) {
            info.dlp.szProcName = name;
        } else {
            info.dlp.dwOrdinal = 12;
        }
        record.ExceptionCode = code;
        record.NumberParameters = params;
        // Filled in even when params is 0, so a filter that ignores the count would still find a
        // matching name and fail the test.
        record.ExceptionInformation[0] = reinterpret_cast<ULONG_PTR>(&info);
        pointers.ExceptionRecord = &record;
    }
};

class DbghelpDelayLoadFilterTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = g_previousExceptionFilter;
        g_previousCalls = 0;
    }
    void TearDown() override { g_previousExceptionFilter = saved_; }
    LPTOP_LEVEL_EXCEPTION_FILTER saved_ = nullptr;
};

TEST_F(DbghelpDelayLoadFilterTest, SearchPathFunctionsGetTheStubInAnyCase) {
    g_previousExceptionFilter = &RecordingPrevious;
    for (const char* name :
         {"SymGetSearchPathW", "SymSetSearchPathW", "symgetsearchpathw", "SYMSETSEARCHPATHW"}) {
        SyntheticFailure failure(kProcNotFound, name);
        EXPECT_EQ(DbghelpDelayLoadFilter(&failure.pointers), EXCEPTION_CONTINUE_EXECUTION) << name;
        // The helper takes the procedure's address from pfnCur once execution continues.
        ASSERT_EQ(failure.info.pfnCur, reinterpret_cast<FARPROC>(&DbghelpMissingStub)) << name;
    }
    EXPECT_EQ(g_previousCalls, 0);

    // Cleared first, so that the error read below must come from the stub.
    SetLastError(0);
    EXPECT_FALSE(DbghelpMissingStub());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(E_NOTIMPL));
}

TEST_F(DbghelpDelayLoadFilterTest, EverythingElseGoesToThePreviousFilter) {
    struct Case {
        const char* what;
        DWORD code;
        const char* name;
        bool byName;
        DWORD params;
    };
    const Case cases[] = {
        {"another procedure", kProcNotFound, "SymFromAddrW", true, 1},
        {"a longer name", kProcNotFound, "SymGetSearchPathWx", true, 1},
        {"an import by ordinal", kProcNotFound, nullptr, false, 1},
        {"a record without the parameter", kProcNotFound, "SymGetSearchPathW", true, 0},
        {"another exception", EXCEPTION_ACCESS_VIOLATION, "SymGetSearchPathW", true, 1},
    };
    for (const Case& c : cases) {
        SyntheticFailure failure(c.code, c.name, c.byName, c.params);
        g_previousExceptionFilter = &RecordingPrevious;
        g_previousCalls = 0;
        EXPECT_EQ(DbghelpDelayLoadFilter(&failure.pointers), 7) << c.what;
        EXPECT_EQ(g_previousCalls, 1) << c.what;
        EXPECT_EQ(failure.info.pfnCur, nullptr) << c.what;

        // The same failure again with no filter to pass it to: the search for a handler must go
        // on.
        g_previousExceptionFilter = nullptr;
        EXPECT_EQ(DbghelpDelayLoadFilter(&failure.pointers), EXCEPTION_CONTINUE_SEARCH) << c.what;
    }
}

TEST_F(DbghelpDelayLoadFilterTest, InstallRemembersTheReplacedFilter) {
    LPTOP_LEVEL_EXCEPTION_FILTER before = SetUnhandledExceptionFilter(&RecordingPrevious);
    InstallDbghelpDelayLoadFilter();
    EXPECT_EQ(g_previousExceptionFilter, &RecordingPrevious);
    // SetUnhandledExceptionFilter returns the filter it replaces, so this line both checks what
    // was installed and puts the process's own filter back.
    EXPECT_EQ(SetUnhandledExceptionFilter(before), &DbghelpDelayLoadFilter);
}

}  // namespace
}  // namespace browser
}  // namespace vrx
