#include "loader/launch.h"

#include "common/cmdline.h"
#include "common/numtext.h"
#include "loader/failure.h"
#include "loader/roadpoints.h"
#include "loader/language.h"
#include "loader/offsettable.h"
#include "loader/programhold.h"
#include "loader/state.h"

const char LoaderWindowCaption[] = "QivoSetupLdrWindow";

namespace {
// QS_KEY | QS_MOUSEMOVE | QS_MOUSEBUTTON | QS_POSTMESSAGE | QS_TIMER | QS_PAINT |
// QS_SENDMESSAGE | QS_HOTKEY
constexpr DWORD LoaderWakeMask = 0xFF;
} // namespace

LRESULT CALLBACK LoaderWindowProc(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam)
{
    if (Message == WM_QUERYENDSESSION)
        return 0;
    if (Message == LoaderControlMessage) {
        // The whole wParam selects the request.
        switch (WParam) {
        case RequestReboot:
            RebootRequested = true;
            return 1;
        case RequestLanguageSwitch:
            try {
                ApplyLanguage(static_cast<int32_t>(LParam));
            } catch (...) {
                // Nothing is shown and the active language's index stays; a table that breaks
                // off after its checks has replaced the texts before the break.
            }
            return 0;
        default:
            return 0;
        }
    }
    return CallWindowProcA(PreviousWindowProc, Window, Message, WParam, LParam);
}

void CreateLoaderWindow()
{
    LoaderWindow = CreateWindowExA(0, "STATIC", LoaderWindowCaption, 0, 0, 0, 0, 0, nullptr,
                                   nullptr, GetModuleHandleA(nullptr), nullptr);
    PreviousWindowProc = reinterpret_cast<WNDPROC>(SetWindowLongPtrA(
        LoaderWindow, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&LoaderWindowProc)));
}

std::string BuildSetupParameters()
{
    // The handle as an unsigned 32-bit number in upper-case hexadecimal without leading zeros,
    // the offsets as signed 32-bit numbers.
    const uint32_t Handle = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(LoaderWindow));
    return "/SL4 $" + HexText(Handle, 1, true) + " \"" + LoaderPath + "\" " +
           DecimalText(static_cast<int32_t>(OffsetTable->SetupDataOffset)) + " " +
           DecimalText(static_cast<int32_t>(OffsetTable->FilesOffset)) + " " + CommandLineTail();
}

void LaunchAndWait(const std::string& Path, const std::string& Parameters, uint32_t& ExitCode)
{
    std::string Command = "\"" + Path + "\" " + Parameters;
    STARTUPINFOA StartupInfo;
    ZeroMemory(&StartupInfo, sizeof StartupInfo);
    StartupInfo.cb = sizeof StartupInfo;
    PROCESS_INFORMATION ProcessInfo;
    ZeroMemory(&ProcessInfo, sizeof ProcessInfo);
    RoadPoint(TRoadPoint::ProgramHeld);
    // Started by the very file that was checked, suspended: the held program is let go only
    // once its image is mapped, and before its first instruction runs, so that the setup
    // program may open its own file as it likes.
    const BOOL Started = CreateProcessA(Path.c_str(), &Command[0], nullptr, nullptr, FALSE, CREATE_SUSPENDED,
                                        nullptr, nullptr, &StartupInfo, &ProcessInfo);
    if (Started)
        RoadPoint(TRoadPoint::ProgramCreated);
    ReleaseHeldProgram();   // keeps the last error
    if (!Started)
        RaiseLastErrorFor(MsgCannotRunProgram);
    if (ResumeThread(ProcessInfo.hThread) == static_cast<DWORD>(-1)) {
        const DWORD Code = GetLastError();
        // A program that never ran its first instruction is ended before its file is deleted.
        TerminateProcess(ProcessInfo.hProcess, Code);
        WaitForSingleObject(ProcessInfo.hProcess, INFINITE);
        CloseHandle(ProcessInfo.hThread);
        CloseHandle(ProcessInfo.hProcess);
        SetLastError(Code);
        RaiseLastErrorFor(MsgCannotRunProgram);
    }
    CloseHandle(ProcessInfo.hThread);

    for (;;) {
        MSG Message;
        while (PeekMessageA(&Message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&Message);
            DispatchMessageA(&Message);
        }
        const DWORD Result = MsgWaitForMultipleObjects(1, &ProcessInfo.hProcess, FALSE, INFINITE,
                                                       LoaderWakeMask);
        if (Result != WAIT_OBJECT_0 + 1)
            break;
    }

    DWORD Code = ExitCode;
    if (GetExitCodeProcess(ProcessInfo.hProcess, &Code))
        ExitCode = Code;
    CloseHandle(ProcessInfo.hProcess);
}
