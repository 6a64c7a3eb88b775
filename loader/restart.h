// The restart of Windows that the setup program may ask for.
#pragma once

#include <windows.h>

// Requests a reboot, enabling the shutdown privilege first on the NT family; a failure ends
// in one warning box. Raises nothing and leaves the exit code alone.
void RebootSystem();

// Warning box: message 66 captioned with message 68 (both passed even when empty).
void WarnRestartFailed();

// The platform calls the restart goes through; tests replace them so that a test machine's
// session is never ended.
struct TRestartApi {
    BOOL(WINAPI* OpenProcessToken)(HANDLE, DWORD, PHANDLE);
    BOOL(WINAPI* LookupPrivilegeValueA)(LPCSTR, LPCSTR, PLUID);
    BOOL(WINAPI* AdjustTokenPrivileges)(HANDLE, BOOL, PTOKEN_PRIVILEGES, DWORD, PTOKEN_PRIVILEGES, PDWORD);
    BOOL(WINAPI* ExitWindowsEx)(UINT, DWORD);
};
extern TRestartApi RestartApi;
