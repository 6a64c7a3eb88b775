/*
 * Reboots Windows on the setup program's request, going through the RestartApi pointers so that
 * tests can replace every platform call. On the NT family the shutdown privilege is enabled first.
 * Any failure ends in one warning box.
 */
#include "loader/restart.h"

#include "common/platform.h"
#include "loader/messages.h"

// By default these are the real platform functions.
TRestartApi RestartApi = {::OpenProcessToken, ::LookupPrivilegeValueA, ::AdjustTokenPrivileges,
                          ::ExitWindowsEx};

void WarnRestartFailed()
{
    MessageBoxA(nullptr, LoaderMessages[MsgRestartFailed].c_str(),
                LoaderMessages[MsgErrorCaption].c_str(), MB_ICONWARNING);
}

namespace {

bool EnableShutdownPrivilege()
{
    HANDLE Token = nullptr;
    if (!RestartApi.OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &Token))
        return false;
    TOKEN_PRIVILEGES Privileges;
    Privileges.PrivilegeCount = 1;
    Privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    bool Enabled = false;
    if (RestartApi.LookupPrivilegeValueA(nullptr, "SeShutdownPrivilege", &Privileges.Privileges[0].Luid)) {
        // Success is judged by the last error alone: a call that returns TRUE but could not
        // assign the privilege leaves ERROR_NOT_ALL_ASSIGNED.
        RestartApi.AdjustTokenPrivileges(Token, FALSE, &Privileges, 0, nullptr, nullptr);
        Enabled = GetLastError() == ERROR_SUCCESS;
    }
    // The token is closed whether or not the lookup and the adjustment succeeded.
    CloseHandle(Token);
    return Enabled;
}

} // namespace

void RebootSystem()
{
    // The privilege step runs only on the NT family; elsewhere ExitWindowsEx is called straight
    // away.
    if (WindowsPlatformId == PlatformNT && !EnableShutdownPrivilege()) {
        WarnRestartFailed();
        return;
    }
    if (!RestartApi.ExitWindowsEx(EWX_REBOOT, 0))
        WarnRestartFailed();
}
