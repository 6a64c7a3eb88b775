#include "common/platform.h"

#include <windows.h>

#include "common/procedures.h"

uint32_t WindowsPlatformId = 0;

namespace {

// Whether this system has the NT family's functions, asked of the functions themselves and not
// of a version, which the same settings change: ntdll exports NtCreateFile, and advapi32 opens
// the process's token. The 9x family's ntdll (where there is one) lacks NtCreateFile, and its
// advapi32 answers OpenProcessToken with ERROR_CALL_NOT_IMPLEMENTED. A token that cannot be
// opened for any other reason still shows the function: the steps that need the token then
// fail on their own, rather than taking the road that needs none.
bool HasNtFamilyFunctions()
{
    FARPROC CreateFile;
    FindProcedure(GetModuleHandleA("ntdll.dll"), "NtCreateFile", CreateFile);
    if (CreateFile == nullptr)
        return false;
    HANDLE Token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &Token)) {
        CloseHandle(Token);
        return true;
    }
    return GetLastError() != ERROR_CALL_NOT_IMPLEMENTED;
}

} // namespace

void ReadWindowsPlatformId()
{
    OSVERSIONINFOA Info = {};
    Info.dwOSVersionInfoSize = sizeof(Info);
    if (!GetVersionExA(&Info))
        return;
    WindowsPlatformId = Info.dwPlatformId;
    if (WindowsPlatformId != PlatformWin32s && WindowsPlatformId != PlatformNT && HasNtFamilyFunctions())
        WindowsPlatformId = PlatformNT;
}
