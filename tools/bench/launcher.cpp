// The benchmark's reference launcher: takes only the platform steps that the loader takes
// around its setup program (common controls, the shell32 preload, a hidden window, start
// and wait) and nothing else. Not part of the product and not a test.
//
//   bench_launcher PROGRAM    starts "PROGRAM" /SL4 $<window> and ends with its exit code
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <string>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    InitCommonControls();
    const UINT OldMode = SetErrorMode(SEM_NOOPENFILEERRORBOX);
    LoadLibraryA("shell32.dll");
    SetErrorMode(OldMode);

    HWND Window = CreateWindowExA(0, "STATIC", "QivoSetupLdrWindow", 0, 0, 0, 0, 0, nullptr, nullptr,
                                  GetModuleHandleA(nullptr), nullptr);
    if (__argc < 2 || Window == nullptr)
        return 1;
    char Handle[32];
    std::snprintf(Handle, sizeof Handle, "\" /SL4 $%X", static_cast<unsigned>(reinterpret_cast<uintptr_t>(Window)));
    std::string Command = std::string("\"") + __argv[1] + Handle;

    STARTUPINFOA StartupInfo;
    ZeroMemory(&StartupInfo, sizeof StartupInfo);
    StartupInfo.cb = sizeof StartupInfo;
    PROCESS_INFORMATION Process;
    if (!CreateProcessA(nullptr, &Command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &StartupInfo,
                        &Process))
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
