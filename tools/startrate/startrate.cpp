// The start-rate probe (a command of the rig, not a test): starts a program many times over
// in the ways that the tests and the loader start programs, and counts the starts that fail,
// to tell a failure of the loader's way of starting its setup program from one of Wine's.
//
//   startrate PROGRAM WORKDIR COUNT WAYS...     starts PROGRAM COUNT times in each way
//   startrate --loader LOADERFILE COUNT         runs the loader file COUNT times with /SP-
//
// A way is four letters, one per choice, '-' for the other choice:
//   F  the program is a fresh copy, written into a fresh directory under WORKDIR just before
//      its start (else one copy written before the first start)
//   H  the file is held open for reading (sharing reading only) until the start returned
//   S  started suspended, resumed once the start returned (and the hold let go)
//   A  named as the application (else only on the command line)
// "FHSA" is the loader's way of starting its setup program; "---A" the test's way of
// starting the loader.
//
// With --loader, a failed start of the loader and a box of the loader (its start of the
// setup program failed, or something else did) are counted apart; the box's text is shown.
//
// Each failure is printed at once with its time and error; at the end one line per way:
//   way FHSA: 1000 starts, 0 failed
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "boxdriver/boxdriver.h"

namespace {

struct Way {
    std::string Name;
    bool Fresh = false, Held = false, Suspended = false, ByName = false;
    unsigned Starts = 0, Failed = 0;
    std::map<DWORD, unsigned> Errors;
};

std::string Now()
{
    SYSTEMTIME T;
    GetLocalTime(&T);
    char Text[32];
    std::snprintf(Text, sizeof Text, "%02u:%02u:%02u.%03u", T.wHour, T.wMinute, T.wSecond, T.wMilliseconds);
    return Text;
}

bool CopyProgram(const std::string& Source, const std::string& Target)
{
    // Written the way the loader writes its program: created, written, closed.
    HANDLE In = CreateFileA(Source.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (In == INVALID_HANDLE_VALUE)
        return false;
    std::vector<char> Bytes(GetFileSize(In, nullptr));
    DWORD Count = 0;
    const bool Read = ReadFile(In, Bytes.data(), static_cast<DWORD>(Bytes.size()), &Count, nullptr) &&
                      Count == Bytes.size();
    CloseHandle(In);
    if (!Read)
        return false;
    HANDLE Out = CreateFileA(Target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    if (Out == INVALID_HANDLE_VALUE)
        return false;
    const bool Written = WriteFile(Out, Bytes.data(), static_cast<DWORD>(Bytes.size()), &Count, nullptr) &&
                         Count == Bytes.size();
    CloseHandle(Out);
    return Written;
}

// One start in the given way; 0 when the program started and ended, else the start's error.
DWORD StartOnce(Way& W, const std::string& Program, const std::string& WorkDir, unsigned Index,
                const std::string& OldCopy)
{
    std::string Path = OldCopy;
    std::string Directory;
    if (W.Fresh) {
        Directory = WorkDir + "\\" + W.Name + "-" + std::to_string(Index);
        if (!CreateDirectoryA(Directory.c_str(), nullptr) || !CopyProgram(Program, Directory + "\\program.exe")) {
            std::fprintf(stderr, "startrate: cannot write a copy into %s (error %lu)\n", Directory.c_str(),
                         GetLastError());
            std::exit(2);
        }
        Path = Directory + "\\program.exe";
    }
    HANDLE Hold = INVALID_HANDLE_VALUE;
    if (W.Held) {
        Hold = CreateFileA(Path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (Hold == INVALID_HANDLE_VALUE) {
            std::fprintf(stderr, "startrate: cannot hold %s (error %lu)\n", Path.c_str(), GetLastError());
            std::exit(2);
        }
    }
    std::string Command = "\"" + Path + "\" /SL4 $0";
    STARTUPINFOA Startup = {};
    Startup.cb = sizeof Startup;
    PROCESS_INFORMATION Process = {};
    const BOOL Started = CreateProcessA(W.ByName ? Path.c_str() : nullptr, &Command[0], nullptr, nullptr, FALSE,
                                        W.Suspended ? CREATE_SUSPENDED : 0, nullptr, nullptr, &Startup, &Process);
    const DWORD Error = Started ? 0 : GetLastError();
    if (Hold != INVALID_HANDLE_VALUE)
        CloseHandle(Hold);
    if (Started) {
        if (W.Suspended)
            ResumeThread(Process.hThread);
        WaitForSingleObject(Process.hProcess, INFINITE);
        CloseHandle(Process.hThread);
        CloseHandle(Process.hProcess);
    }
    if (W.Fresh) {
        DeleteFileA(Path.c_str());
        RemoveDirectoryA(Directory.c_str());
    }
    return Error;
}

int RunWays(int Argc, char** Argv)
{
    const std::string Program = Argv[1], WorkDir = Argv[2];
    const unsigned Count = static_cast<unsigned>(std::strtoul(Argv[3], nullptr, 10));
    std::vector<Way> Ways;
    for (int I = 4; I < Argc; ++I) {
        const std::string Letters = Argv[I];
        if (Letters.size() != 4) {
            std::fprintf(stderr, "startrate: a way is four letters (FHSA or '-'): %s\n", Argv[I]);
            return 2;
        }
        Way W;
        W.Name = Letters;
        W.Fresh = Letters[0] == 'F';
        W.Held = Letters[1] == 'H';
        W.Suspended = Letters[2] == 'S';
        W.ByName = Letters[3] == 'A';
        Ways.push_back(W);
    }
    const std::string OldCopy = WorkDir + "\\old-program.exe";
    DeleteFileA(OldCopy.c_str());
    if (!CopyProgram(Program, OldCopy)) {
        std::fprintf(stderr, "startrate: cannot write %s\n", OldCopy.c_str());
        return 2;
    }
    // The ways take turns, so that each sees the same load.
    for (unsigned I = 0; I < Count; ++I)
        for (Way& W : Ways) {
            const DWORD Error = StartOnce(W, Program, WorkDir, I, OldCopy);
            ++W.Starts;
            if (Error != 0) {
                ++W.Failed;
                ++W.Errors[Error];
                std::printf("%s way %s start %u: CreateProcessA failed with error %lu\n", Now().c_str(),
                            W.Name.c_str(), I, Error);
                std::fflush(stdout);
            }
        }
    DeleteFileA(OldCopy.c_str());
    for (const Way& W : Ways) {
        std::printf("way %s: %u starts, %u failed", W.Name.c_str(), W.Starts, W.Failed);
        for (const auto& E : W.Errors)
            std::printf(" (error %lu: %u)", E.first, E.second);
        std::printf("\n");
    }
    return 0;
}

int RunLoaderFile(const std::string& LoaderFile, unsigned Count)
{
    unsigned LoaderFailed = 0, ProgramFailed = 0;
    for (unsigned I = 0; I < Count; ++I) {
        std::string Command = "\"" + LoaderFile + "\" /SP-";
        STARTUPINFOA Startup = {};
        Startup.cb = sizeof Startup;
        PROCESS_INFORMATION Process = {};
        if (!CreateProcessA(LoaderFile.c_str(), &Command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &Startup,
                            &Process)) {
            ++LoaderFailed;
            std::printf("%s loader start %u: CreateProcessA failed with error %lu\n", Now().c_str(), I,
                        GetLastError());
            std::fflush(stdout);
            continue;
        }
        std::vector<BoxRecord> Boxes;
        {
            BoxDriver Driver(Process.dwProcessId);
            WaitForSingleObject(Process.hProcess, INFINITE);
            Driver.Stop();
            Boxes = Driver.Boxes();
        }
        DWORD Code = 0;
        GetExitCodeProcess(Process.hProcess, &Code);
        CloseHandle(Process.hThread);
        CloseHandle(Process.hProcess);
        if (Code != 0 || !Boxes.empty()) {
            ++ProgramFailed;
            std::printf("%s loader run %u: exit code %lu%s%s\n", Now().c_str(), I, Code,
                        Boxes.empty() ? "" : ", box: ", Boxes.empty() ? "" : Boxes[0].Text.c_str());
            std::fflush(stdout);
        }
    }
    std::printf("loader: %u starts, %u failed; its runs: %u with a failure\n", Count, LoaderFailed, ProgramFailed);
    return 0;
}

} // namespace

int main(int Argc, char** Argv)
{
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    if (Argc == 4 && std::string(Argv[1]) == "--loader")
        return RunLoaderFile(Argv[2], static_cast<unsigned>(std::strtoul(Argv[3], nullptr, 10)));
    if (Argc < 5) {
        std::fprintf(stderr, "usage: startrate PROGRAM WORKDIR COUNT WAYS...\n"
                             "       startrate --loader LOADERFILE COUNT\n");
        return 2;
    }
    return RunWays(Argc, Argv);
}
