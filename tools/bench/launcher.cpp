// The benchmark's reference launcher: takes only the platform steps that the loader takes
// around its setup program (common controls, the shell32 preload, a hidden window, start
// and wait) and nothing else. It carries the loader's manifest, so that Windows prepares
// the same common controls for both. Not part of the product and not a test.
//
//   bench_launcher PROGRAM    starts "PROGRAM" /SL4 $<window> and ends with its exit code
#include <windows.h>
#include <commctrl.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR Arguments, int)
{
    InitCommonControls();
    const UINT OldMode = SetErrorMode(SEM_NOOPENFILEERRORBOX);
    LoadLibraryA("shell32.dll");
    SetErrorMode(OldMode);

    HWND Window = CreateWindowExA(0, "STATIC", "QivoSetupLdrWindow", 0, 0, 0, 0, 0, nullptr, nullptr,
                                  GetModuleHandleA(nullptr), nullptr);
    // The program's path is the whole of the arguments, in double quotes or not.
    char Program[MAX_PATH];
    lstrcpynA(Program, Arguments + (*Arguments == '"' ? 1 : 0), sizeof Program);
    const int Length = lstrlenA(Program);
    if (Length > 0 && Program[Length - 1] == '"')
        Program[Length - 1] = '\0';
    if (*Program == '\0' || Window == nullptr)
        return 1;
    char Command[MAX_PATH + 64];
    wsprintfA(Command, "\"%s\" /SL4 $%X", Program, static_cast<unsigned>(reinterpret_cast<UINT_PTR>(Window)));

    STARTUPINFOA StartupInfo;
    ZeroMemory(&StartupInfo, sizeof StartupInfo);
    StartupInfo.cb = sizeof StartupInfo;
    PROCESS_INFORMATION Process;
    if (!CreateProcessA(nullptr, Command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &StartupInfo, &Process))
        return 1;
    CloseHandle(Process.hThread);
    for (;;) {
        MSG Message;
        while (PeekMessageA(&Message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&Message);
            DispatchMessageA(&Message);
        }
        if (MsgWaitForMultipleObjects(1, &Process.hProcess, FALSE, INFINITE, 0xFF) != WAIT_OBJECT_0 + 1)
            break;
    }
    DWORD Code = 1;
    GetExitCodeProcess(Process.hProcess, &Code);
    CloseHandle(Process.hProcess);
    DestroyWindow(Window);
    return static_cast<int>(Code);
}
