// A library with a name of our own: when a process loads it, it appends a line naming that
// process's executable to the file QV_PROBE_LOG.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE, DWORD Reason, LPVOID)
{
    if (Reason != DLL_PROCESS_ATTACH)
        return TRUE;
    char Path[MAX_PATH];
    const DWORD Length = GetEnvironmentVariableA("QV_PROBE_LOG", Path, sizeof Path);
    if (Length == 0 || Length >= sizeof Path)
        return TRUE;
    char Line[MAX_PATH + 2];
    DWORD Size = GetModuleFileNameA(nullptr, Line, MAX_PATH);
    Line[Size++] = '\r';
    Line[Size++] = '\n';
    HANDLE Log = CreateFileA(Path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (Log != INVALID_HANDLE_VALUE) {
        DWORD Written = 0;
        WriteFile(Log, Line, Size, &Written, nullptr);
        CloseHandle(Log);
    }
    return TRUE;
}
