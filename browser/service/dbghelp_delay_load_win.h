#pragma once

// The first unhandled-exception filter of the program. Older dbghelp.dll builds lack the two
// search-path functions; when the delay-load helper cannot find one of them, the filter hands it
// a stub instead of letting the process die on start-up.

#include <windows.h>

namespace vrx {
namespace browser {

// Stands in for a missing search-path function: fails with E_NOTIMPL.
BOOL WINAPI DbghelpMissingStub();

LONG WINAPI DbghelpDelayLoadFilter(EXCEPTION_POINTERS* pointers);

// Installs DbghelpDelayLoadFilter and remembers the filter it replaces.
void InstallDbghelpDelayLoadFilter();

// The filter the installed one replaced (null when there was none); tests set it directly.
extern LPTOP_LEVEL_EXCEPTION_FILTER g_previousExceptionFilter;

}  // namespace browser
}  // namespace vrx
