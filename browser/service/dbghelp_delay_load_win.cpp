/*
 * Keeps the program running when a delay-loaded search-path function is missing. The filter
 * recognises the helper's exception, writes the stub's address into the helper's own record and
 * resumes it. Everything else goes to the filter saved at installation, or on to the system.
 */
#include "browser/service/dbghelp_delay_load_win.h"

#include <delayimp.h>
#include <string.h>

namespace vrx {
namespace browser {

LPTOP_LEVEL_EXCEPTION_FILTER g_previousExceptionFilter = nullptr;

namespace {

// What the delay-load helper raises for a procedure it cannot find.
constexpr DWORD kDelayLoadProcNotFound = VcppException(ERROR_SEVERITY_ERROR, ERROR_PROC_NOT_FOUND);

bool IsMissingSearchPathFunction(const DelayLoadInfo& info) {
    // An import by ordinal carries a number in place of the name.
    if (!info.dlp.fImportByName || info.dlp.szProcName == nullptr) {
        return false;
    }
    return _stricmp(info.dlp.szProcName, "SymGetSearchPathW") == 0 ||
           _stricmp(info.dlp.szProcName, "SymSetSearchPathW") == 0;
}

}  // namespace

BOOL WINAPI DbghelpMissingStub() {
    SetLastError(static_cast<DWORD>(E_NOTIMPL));
    return FALSE;
}

LONG WINAPI DbghelpDelayLoadFilter(EXCEPTION_POINTERS* pointers) {
    const EXCEPTION_RECORD* record = pointers != nullptr ? pointers->ExceptionRecord : nullptr;
    // The parameter count is checked before the first parameter is read, which for this code holds
    // the address of the helper's DelayLoadInfo.
    if (record != nullptr && record->ExceptionCode == kDelayLoadProcNotFound &&
        record->NumberParameters >= 1 && record->ExceptionInformation[0] != 0) {
        auto* info = reinterpret_cast<DelayLoadInfo*>(record->ExceptionInformation[0]);
        if (IsMissingSearchPathFunction(*info)) {
            info->pfnCur = reinterpret_cast<FARPROC>(&DbghelpMissingStub);
            // Execution returns to the helper, which takes pfnCur as the address it was looking
            // for.
            return EXCEPTION_CONTINUE_EXECUTION;
        }
    }
    if (g_previousExceptionFilter != nullptr) {
        return g_previousExceptionFilter(pointers);
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

void InstallDbghelpDelayLoadFilter() {
    // Install once: a second call would save this filter as its own predecessor.
    g_previousExceptionFilter = SetUnhandledExceptionFilter(&DbghelpDelayLoadFilter);
}

}  // namespace browser
}  // namespace vrx
