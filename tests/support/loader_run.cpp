/*
 * Starts the loader as its own process and watches it until it ends. RunLoader builds its command
 * line and environment block and lets a BoxDriver answer its message boxes while it runs. On a
 * time-out it ends the processes the loader started, and then the loader itself. Child processes
 * are found by parent id in a toolhelp snapshot, and windows by matching the owner id of every
 * top-level window. Describe turns the result into failure text.
 */
#include "support/loader_run.h"

#include <tlhelp32.h>

#include "support/relaunch.h"
#include "support/wine_errors.h"

namespace {

// The prefix's own processes, which a test program or the loader may happen to start (the
// desktop, say) and which serve every program of the prefix.
bool IsPrefixProcess(const char* Name)
{
    for (const char* Own : {"explorer.exe", "services.exe", "winedevice.exe", "plugplay.exe", "svchost.exe",
                            "rpcss.exe"}) {
        if (lstrcmpiA(Name, Own) == 0)
            return true;
    }
    return false;
}

BOOL CALLBACK CloseBox(HWND Window, LPARAM ProcessId)
{
    DWORD Owner = 0;
    GetWindowThreadProcessId(Window, &Owner);
    char Class[16] = {};
    GetClassNameA(Window, Class, sizeof Class);
    // "#32770" is the dialog window class that message boxes use. The command is posted rather
    // than sent, so the test does not wait for the loader to handle it. Returning TRUE keeps
    // enumerating, so every box of the process is answered.
    if (Owner == static_cast<DWORD>(ProcessId) && std::string(Class) == "#32770")
        PostMessageA(Window, WM_COMMAND, IDOK, 0);
    return TRUE;
}

// Answers every open message box of the process with OK.
void CloseBoxesOf(DWORD ProcessId)
{
    EnumWindows(CloseBox, static_cast<LPARAM>(ProcessId));
}

// Shared between WindowsOf and CollectWindow through EnumWindows's LPARAM; Caption points at the
// caller's string, which outlives the enumeration.
struct WindowSearch {
    DWORD ProcessId;
    const std::string* Caption;
    std::vector<HWND> Found;
};

BOOL CALLBACK CollectWindow(HWND Window, LPARAM Data)
{
    WindowSearch& S = *reinterpret_cast<WindowSearch*>(Data);
    DWORD Owner = 0;
    GetWindowThreadProcessId(Window, &Owner);
    char Text[256] = {};
    GetWindowTextA(Window, Text, sizeof Text);
    if (Owner == S.ProcessId && *S.Caption == Text)
        S.Found.push_back(Window);
    return TRUE;
}

} // namespace

std::vector<DWORD> ProcessesStartedBy(DWORD ProcessId)
{
    std::vector<DWORD> Children;
    const HANDLE Snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (Snapshot == INVALID_HANDLE_VALUE)
        return Children;
    PROCESSENTRY32 Entry = {};
    Entry.dwSize = sizeof Entry;
    for (BOOL More = Process32First(Snapshot, &Entry); More; More = Process32Next(Snapshot, &Entry)) {
        // A process whose parent id equals its own is skipped, which keeps EndProcessesStartedBy
        // from recursing into the same process forever.
        if (Entry.th32ParentProcessID == ProcessId && Entry.th32ProcessID != ProcessId &&
            !IsPrefixProcess(Entry.szExeFile))
            Children.push_back(Entry.th32ProcessID);
    }
    CloseHandle(Snapshot);
    return Children;
}

void EndProcessesStartedBy(DWORD ProcessId)
{
    for (const DWORD Child : ProcessesStartedBy(ProcessId)) {
        // Grandchildren are ended before their parent, and each process gets up to 5 s to be gone.
        EndProcessesStartedBy(Child);
        const HANDLE Process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, Child);
        if (Process != nullptr) {
            TerminateProcess(Process, 0xDEAD);
            WaitForSingleObject(Process, 5000);
            CloseHandle(Process);
        }
    }
}

std::vector<HWND> WindowsOf(DWORD ProcessId, const std::string& Caption)
{
    WindowSearch S{ProcessId, &Caption, {}};
    EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&S));
    return S.Found;
}

LoaderResult RunLoader(const LoaderRun& Run)
{
    LoaderResult Result;
    // With Exe "C:\t\l.exe" and Tail "/s" this gives "\"C:\t\l.exe\" /s". A ProgramText replaces
    // only the written name, while CreateProcessA still runs Exe.
    std::string CommandLine = Run.ProgramText.empty() ? "\"" + Run.Exe + "\"" : Run.ProgramText;
    if (!Run.Tail.empty())
        CommandLine += " " + Run.Tail;
    std::string Environment = BuildEnvironmentBlock(Run.Environment);
    STARTUPINFOA Startup = {};
    Startup.cb = sizeof Startup;
    PROCESS_INFORMATION Process = {};
    // Made before CreateProcessA, so that whatever Wine writes while the process starts is
    // reported with this run.
    const WineErrorMark Mark;
    if (!CreateProcessA(Run.Exe.c_str(), &CommandLine[0], nullptr, nullptr, FALSE,
                        Run.WhileSuspended ? CREATE_SUSPENDED : 0, &Environment[0],
                        Run.CurrentDirectory.empty() ? nullptr : Run.CurrentDirectory.c_str(),
                        &Startup, &Process)) {
        Result.StartError = GetLastError();
        Result.WineErrors = Mark.SaidSince();
        return Result;
    }
    Result.Started = true;
    if (Run.WhileSuspended) {
        // The callback runs while the main thread is still suspended; the thread is resumed only
        // after the callback returns.
        Run.WhileSuspended(Process.dwProcessId);
        ResumeThread(Process.hThread);
    }
    const std::string Loader = "the loader " + Run.Exe + " (process " + std::to_string(Process.dwProcessId) + ")";
    {
        std::vector<int> Answers = Run.Answers;
        // The first answer is made 0 (an entry is added when none was given). That box is answered
        // here with OK once WhileFirstBoxOpen returns.
        if (Run.WhileFirstBoxOpen) {
            if (Answers.empty())
                Answers.push_back(0);
            Answers[0] = 0;
        }
        BoxDriver Driver(Process.dwProcessId, Answers);
        if (Run.WhileFirstBoxOpen) {
            if (Driver.WaitForBoxes(1, Run.TimeoutMs)) {
                Run.WhileFirstBoxOpen(Process.dwProcessId);
                CloseBoxesOf(Process.dwProcessId);
            } else if (WaitForSingleObject(Process.hProcess, 0) != WAIT_OBJECT_0) {
                Result.TimedOut = true;
                Result.WaitingFor = "the first box of " + Loader;
            }
        }
        if (!Result.TimedOut && WaitForSingleObject(Process.hProcess, Run.TimeoutMs) != WAIT_OBJECT_0) {
            Result.TimedOut = true;
            Result.WaitingFor = "the end of " + Loader;
        }
        if (Result.TimedOut) {
            Result.WaitingFor += " for " + std::to_string(Run.TimeoutMs) + " ms";
            // The processes the loader started are ended first, so that a setup program it
            // launched does not keep running.
            EndProcessesStartedBy(Process.dwProcessId);
            TerminateProcess(Process.hProcess, 0xDEAD);
            WaitForSingleObject(Process.hProcess, 5000);
        }
        Driver.Stop();
        Result.Boxes = Driver.Boxes();
    }
    // After a time-out this reads the code that TerminateProcess gave, not one the loader chose.
    GetExitCodeProcess(Process.hProcess, &Result.ExitCode);
    CloseHandle(Process.hThread);
    CloseHandle(Process.hProcess);
    Result.WineErrors = Mark.SaidSince();
    return Result;
}

std::string Describe(const LoaderResult& Result)
{
    std::string Text;
    if (!Result.Started) {
        Text = "the loader was not started: CreateProcessA failed with error " + std::to_string(Result.StartError);
        return Text + Result.WineErrors;
    }
    if (Result.TimedOut)
        Text = "timed out waiting for " + Result.WaitingFor + "; ended by the test";
    else
        Text = "loader exit code " + std::to_string(Result.ExitCode);
    // One box gives "loader exit code 0, 1 box", followed by one indented line per box.
    Text += ", " + std::to_string(Result.Boxes.size()) + (Result.Boxes.size() == 1 ? " box" : " boxes");
    for (const BoxRecord& Box : Result.Boxes)
        Text += "\n  box \"" + Box.Caption + "\" / \"" + Box.Text + "\" (icon " + BoxIconName(Box.Icon) + ")";
    return Text + Result.WineErrors;
}
