// The loaded modules of the process, for the "<Exception.DebugModules:>" section.

#include <windows.h>

#include <psapi.h>
#include <tlhelp32.h>
#include <winternl.h>

#include <cstring>

#include "crash/crash_win.h"
#include "crash/module_info.h"

namespace {

using EnumProcessModulesFn = BOOL(WINAPI*)(HANDLE, HMODULE*, DWORD, LPDWORD);
using GetModuleInformationFn = BOOL(WINAPI*)(HANDLE, HMODULE, LPMODULEINFO, DWORD);
using GetModuleBaseNameWFn = DWORD(WINAPI*)(HANDLE, HMODULE, LPWSTR, DWORD);

// Static, so that 8 KiB of handles (1024 of 8 bytes) stay off the stack. EnumerateWithPsapi
// overwrites the array without taking a lock; WriteDebugModules reaches it with ModuleListLock
// held.
HMODULE g_moduleHandles[1024];

// Null when the module has no such export, so the result is tested before it is called. F has to
// match the export's real signature, because the casts disable type checking.
template <typename F>
F Lookup(HMODULE module, const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// Stores only the part after the last folder, which lets the loader list pass a full path here. A
// name that cannot be converted leaves the field empty and the module is still listed.
void SetName(DebugModuleRecord& record, const wchar_t* name) {
    char utf8[256];
    if (!WideToUtf8(name, utf8, sizeof utf8)) {
        utf8[0] = '\0';
    }
    StrCopyBounded(record.name, PathBaseName(utf8), sizeof record.name);
}

bool ReadModule(const void* base, uint64_t size, DebugModuleRecord& record) {
    return base != nullptr && ReadPeInfo(base, size, &record);
}

}  // namespace

// False is returned only before the first callback, which lets EnumerateModules try another method
// without listing a module twice. Once the loop starts the answer is true, even if modules were
// skipped or the callback stopped it.
bool EnumerateWithPsapi(DebugModuleCallback callback, void* user) {
    HMODULE psapi = LoadLibraryW(L"psapi.dll");
    if (psapi == nullptr) {
        return false;
    }
    auto enumerate = Lookup<EnumProcessModulesFn>(psapi, "EnumProcessModules");
    auto information = Lookup<GetModuleInformationFn>(psapi, "GetModuleInformation");
    auto baseName = Lookup<GetModuleBaseNameWFn>(psapi, "GetModuleBaseNameW");
    DWORD needed = 0;
    HANDLE process = GetCurrentProcess();
    if (enumerate == nullptr || information == nullptr || baseName == nullptr ||
        !enumerate(process, g_moduleHandles, sizeof g_moduleHandles, &needed)) {
        FreeLibrary(psapi);
        return false;
    }
    DWORD count = needed / sizeof(HMODULE);
    // EnumProcessModules reports the bytes it would need, not those it wrote. With 1100 modules
    // loaded, needed is 8800 and the count is cut from 1100 to the 1024 handles held.
    if (count > sizeof g_moduleHandles / sizeof(HMODULE)) {
        count = sizeof g_moduleHandles / sizeof(HMODULE);
    }
    DebugModuleRecord record;
    for (DWORD i = 0; i < count; ++i) {
        MODULEINFO info;
        if (!information(process, g_moduleHandles[i], &info, sizeof info)) {
            continue;
        }
        // The record is reused, so it is cleared for each module; otherwise a module without a
        // debug record would show the previous one's.
        memset(&record, 0, sizeof record);
        wchar_t name[MAX_PATH];
        if (baseName(process, g_moduleHandles[i], name, MAX_PATH) == 0) {
            name[0] = L'\0';
        }
        SetName(record, name);
        if (!ReadModule(info.lpBaseOfDll, info.SizeOfImage, record)) {
            continue;
        }
        if (!callback(record, user)) {
            break;
        }
    }
    // The three function pointers come from this library and must not be called after this point.
    FreeLibrary(psapi);
    return true;
}

// Keeps the same contract as EnumerateWithPsapi: false only while no callback has been made.
bool EnumerateWithToolhelp(DebugModuleCallback callback, void* user) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, GetCurrentProcessId());
    if (snapshot == INVALID_HANDLE_VALUE) {
        return false;
    }
    MODULEENTRY32W entry;
    memset(&entry, 0, sizeof entry);
    // Module32FirstW fails unless the caller has set dwSize.
    entry.dwSize = sizeof entry;
    DebugModuleRecord record;
    for (BOOL more = Module32FirstW(snapshot, &entry); more;
         more = Module32NextW(snapshot, &entry)) {
        memset(&record, 0, sizeof record);
        SetName(record, entry.szModule);
        if (!ReadModule(entry.modBaseAddr, entry.modBaseSize, record)) {
            continue;
        }
        if (!callback(record, user)) {
            break;
        }
    }
    CloseHandle(snapshot);
    return true;
}

namespace {

// One entry of the loader's module list, as far as it is read here.
struct LoaderEntry {
    LIST_ENTRY inLoadOrder;
    LIST_ENTRY inMemoryOrder;
    LIST_ENTRY inInitializationOrder;
    void* dllBase;
    void* entryPoint;
    ULONG sizeOfImage;
    UNICODE_STRING fullName;
};

// There is no structured exception handling here: every pointer of the list is checked for
// readable memory before it is followed.
bool Readable(const void* address, size_t size) {
    MEMORY_BASIC_INFORMATION info;
    const uint8_t* p = static_cast<const uint8_t*>(address);
    // Walks region by region, as VirtualQuery describes only one run of pages with equal
    // attributes. For 100 bytes starting 40 before a region's end, the first pass leaves 60 to be
    // checked in the next region.
    while (size > 0) {
        if (VirtualQuery(p, &info, sizeof info) != sizeof info || info.State != MEM_COMMIT ||
            (info.Protect & (PAGE_NOACCESS | PAGE_GUARD)) != 0) {
            return false;
        }
        const uint8_t* end = static_cast<const uint8_t*>(info.BaseAddress) + info.RegionSize;
        size_t chunk = static_cast<size_t>(end - p);
        if (chunk >= size) {
            return true;
        }
        size -= chunk;
        p = end;
    }
    return true;
}

}  // namespace

void EnumerateWithLoaderList(DebugModuleCallback callback, void* user) {
    if (GetModuleHandleW(L"ntdll.dll") == nullptr) {
        return;
    }
    // The process environment block sits at offset 0x60 of the x64 thread environment block.
    PEB* peb = nullptr;
    __asm__("movq %%gs:0x60, %0" : "=r"(peb));
    // The order matters: peb->Ldr may be read only after the block itself has been found readable.
    if (!Readable(peb, sizeof *peb) || !Readable(peb->Ldr, sizeof *peb->Ldr)) {
        return;
    }
    LIST_ENTRY* head = &peb->Ldr->InMemoryOrderModuleList;
    DebugModuleRecord record;
    int guard = 0;
    // The list is circular and ends at its head. The guard ends the loop after 4096 entries if
    // damaged links never lead back there.
    for (LIST_ENTRY* link = head->Flink; link != head && guard < 4096; ++guard) {
        // The links point at inMemoryOrder, the second field, so the entry starts 16 bytes before
        // the link.
        LoaderEntry* entry = CONTAINING_RECORD(link, LoaderEntry, inMemoryOrder);
        if (!Readable(entry, sizeof *entry)) {
            return;
        }
        memset(&record, 0, sizeof record);
        wchar_t name[256] = {};
        // Length counts bytes and the text need not be terminated. Copying at most 255 units into
        // the zeroed array keeps a terminator.
        size_t units = entry->fullName.Length / 2;
        if (units > 255) {
            units = 255;
        }
        if (entry->fullName.Buffer != nullptr && Readable(entry->fullName.Buffer, units * 2)) {
            memcpy(name, entry->fullName.Buffer, units * 2);
        }
        SetName(record, name);
        if (Readable(entry->dllBase, 4096) &&
            ReadModule(entry->dllBase, entry->sizeOfImage, record) && !callback(record, user)) {
            return;
        }
        link = link->Flink;
    }
}

namespace {

CRITICAL_SECTION* ModuleListLock() {
    struct Lock {
        Lock() { InitializeCriticalSection(&section); }
        ~Lock() { DeleteCriticalSection(&section); }
        CRITICAL_SECTION section;
    };
    static Lock lock;
    return &lock.section;
}

DebugModuleList g_moduleList;

}  // namespace

// Runs the methods in turn until one could start; the loader list is the last resort and reports
// no result.
void EnumerateModules(DebugModuleCallback callback, void* user) {
    if (EnumerateWithPsapi(callback, user)) {
        return;
    }
    if (EnumerateWithToolhelp(callback, user)) {
        return;
    }
    EnumerateWithLoaderList(callback, user);
}

void WriteDebugModules(CrashLineSink sink, void* user) {
    EnterCriticalSection(ModuleListLock());
    // The callback appends, so the count must be reset first. The lock is held until the lines are
    // written, since WriteModuleLines sorts this shared list in place.
    g_moduleList.count = 0;
    EnumerateModules(&CollectModuleCallback, &g_moduleList);
    WriteModuleLines(g_moduleList, sink, user);
    LeaveCriticalSection(ModuleListLock());
}
