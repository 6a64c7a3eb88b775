#include "loader/startup.h"

#include <windows.h>
#include <commctrl.h>

#include "common/platform.h"
#include "common/procedures.h"
#include "loader/messages.h"
#include "loader/redirection.h"

void StartupInitCommonControls()
{
    InitCommonControls();
}

void RestrictLibrarySearch()
{
    // LOAD_LIBRARY_SEARCH_SYSTEM32, which the headers for the oldest systems we build for lack.
    constexpr DWORD SearchSystem32 = 0x00000800;
    using TSetDefaultDllDirectories = BOOL(WINAPI*)(DWORD);
    using TSetDllDirectoryA = BOOL(WINAPI*)(LPCSTR);
    const HMODULE Kernel = GetModuleHandleA("kernel32.dll");
    TSetDefaultDllDirectories SetDefault;
    FindProcedure(Kernel, "SetDefaultDllDirectories", SetDefault);
    if (SetDefault != nullptr && SetDefault(SearchSystem32))
        return;
    TSetDllDirectoryA SetDirectory;
    FindProcedure(Kernel, "SetDllDirectoryA", SetDirectory);
    if (SetDirectory != nullptr)
        SetDirectory("");
}

void LoaderStartup()
{
    RestrictLibrarySearch();        // before anything can load a library
    ReadWindowsPlatformId();
    StartupInitCommonControls();
    InitializeMessageUnit();        // registers the emptying of the messages at the end
    InitializeRedirectionUnit();    // also keeps shell32 loaded
}
