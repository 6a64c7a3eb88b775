// Timing harness of the benchmark command (tools/bench.sh). Not part of the product and not
// a test: it only measures, and prints one line per timed run.
//
//   bench extract LOADERFILE DIRECTORY REPEATS
//       runs the loader's extraction step (seek to the program's block, block reader and LZMA
//       decoder, call-operand transform, CRC-32 check, sizing and writing the program file)
//       on LOADERFILE, REPEATS times, each into a fresh file in DIRECTORY; prints
//       "extract <ms>" per run.
//   bench start REPEATS COMMAND_A COMMAND_B
//       starts the two command lines alternately, REPEATS times each after one untimed run
//       of each, and waits for each to end; prints "a <ms>" or "b <ms>" per run. This process
//       keeps a hidden window for the whole time, so that Wine's desktop process runs
//       throughout instead of starting and lingering around each run.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/exceptions.h"
#include "loader/extract.h"
#include "loader/offsettable.h"
#include "loader/state.h"

namespace {

double Now()
{
    static LARGE_INTEGER Frequency;
    if (Frequency.QuadPart == 0)
        QueryPerformanceFrequency(&Frequency);
    LARGE_INTEGER Counter;
    QueryPerformanceCounter(&Counter);
    return static_cast<double>(Counter.QuadPart) * 1000.0 / static_cast<double>(Frequency.QuadPart);
}

[[noreturn]] void Fail(const std::string& Text)
{
    std::fprintf(stderr, "bench: %s\n", Text.c_str());
    std::fflush(stderr);
    ExitProcess(1);
}

// The offset table as the setup builder wrote it into the loader file's resources.
TPayloadOffsetTable ReadOffsetTable(const char* Path)
{
    HMODULE Module = LoadLibraryExA(Path, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (Module == nullptr)
        Fail(std::string("cannot load ") + Path);
    HRSRC Resource = FindResourceA(Module, MAKEINTRESOURCEA(OffsetTableResourceId), MAKEINTRESOURCEA(10));
    if (Resource == nullptr || SizeofResource(Module, Resource) != OffsetTableSize)
        Fail("no offset table");
    TPayloadOffsetTable Table;
    std::memcpy(&Table, LockResource(LoadResource(Module, Resource)), sizeof Table);
    FreeLibrary(Module);
    return Table;
}

int Extract(const char* Path, const char* Directory, int Repeats)
{
    static TPayloadOffsetTable Table = ReadOffsetTable(Path);
    OffsetTable = &Table;
    ProgramPath = std::string(Directory) + "\\qv-bench-program.tmp";
    for (int Run = 0; Run < Repeats; Run++) {
        DeleteFileA(ProgramPath.c_str());
        LoaderFile.reset(new TFile(Path, omOpenExisting, amRead, smRead));
        const double Start = Now();
        try {
            ExtractSetupProgram();
        } catch (const Exception& E) {
            Fail("extraction failed: " + E.Message);
        }
        const double Elapsed = Now() - Start;
        std::printf("extract %.3f\n", Elapsed);
        std::fflush(stdout);
    }
    DeleteFileA(ProgramPath.c_str());
    return 0;
}

double RunToEnd(std::string Command)
{
    STARTUPINFOA StartupInfo;
    ZeroMemory(&StartupInfo, sizeof StartupInfo);
    StartupInfo.cb = sizeof StartupInfo;
    PROCESS_INFORMATION Process;
    const double Start = Now();
    if (!CreateProcessA(nullptr, &Command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &StartupInfo,
                        &Process))
        Fail("cannot start " + Command + ": error " + std::to_string(GetLastError()));
    WaitForSingleObject(Process.hProcess, INFINITE);
    const double Elapsed = Now() - Start;
    DWORD Code = 1;
    GetExitCodeProcess(Process.hProcess, &Code);
    CloseHandle(Process.hThread);
    CloseHandle(Process.hProcess);
    if (Code != 0)
        Fail("exit code " + std::to_string(Code) + " of " + Command);
    return Elapsed;
}

int Start(int Repeats, const char* CommandA, const char* CommandB)
{
    HWND Keeper = CreateWindowExA(0, "STATIC", "bench", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    if (Keeper == nullptr)
        Fail("no window");
    RunToEnd(CommandA);
    RunToEnd(CommandB);
    for (int Run = 0; Run < Repeats; Run++) {
        std::printf("a %.3f\n", RunToEnd(CommandA));
        std::printf("b %.3f\n", RunToEnd(CommandB));
        std::fflush(stdout);
    }
    DestroyWindow(Keeper);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && std::strcmp(argv[1], "extract") == 0)
        return Extract(argv[2], argv[3], std::atoi(argv[4]));
    if (argc == 5 && std::strcmp(argv[1], "start") == 0)
        return Start(std::atoi(argv[2]), argv[3], argv[4]);
    std::fprintf(stderr, "usage: bench extract LOADERFILE DIRECTORY REPEATS | bench start REPEATS COMMAND_A COMMAND_B\n");
    return 2;
}
