// Timing harness of the benchmark command (tools/bench.sh). Not part of the product and not
// a test: it only measures, and prints one line per timed run.
//
//   bench extract LOADERFILE DIRECTORY REPEATS
//       takes the steps of a loader run from the work directory's creation through the
//       program's second check, with DIRECTORY as the temporary root (TMP), on LOADERFILE,
//       REPEATS times, and prints "extract <ms>" per run. Timed, in the order of a run: the
//       seed of the names, the work directory's creation (its descriptor, made and held in one
//       act, its final path and, elevated, the checks that it lies on a local drive and on a
//       volume that keeps access control lists), the program's unique name, the extraction
//       step (seek to the program's block, block reader and LZMA decoder, call-operand
//       transform, CRC-32 check, sizing and writing the program file) and the second check
//       (the program opened again through the held directory, read whole for its size and
//       CRC-32, its final path read, the file opened by that path and compared with the
//       checked one). Not timed: the opening of LOADERFILE before each run,
//       and after it the clean-up's steps (the held program let go, the program deleted, the
//       directory removed through its handle); a run that leaves its directory behind ends
//       the harness.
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
#include "common/platform.h"
#include "loader/extract.h"
#include "loader/offsettable.h"
#include "loader/programhold.h"
#include "loader/state.h"
#include "loader/workdir.h"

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
    ReadWindowsPlatformId();
    // The temporary root that CreateWorkDirectory chooses.
    if (!SetEnvironmentVariableA("TMP", Directory))
        Fail("cannot set TMP");
    for (int Run = 0; Run < Repeats; Run++) {
        LoaderFile.reset(new TFile(Path, omOpenExisting, amRead, smRead));
        // The message table is not loaded here, so a failure's own text is empty: the step
        // names it.
        const char* Step = "the work directory's creation";
        const double Start = Now();
        try {
            SeedRandomFromClock();
            WorkDirectory = CreateWorkDirectory();
            ProgramPath = PickUniqueName(false, WorkDirectory, ".tmp");
            Step = "the extraction";
            ExtractSetupProgram();
            Step = "the second check";
            HoldVerifiedProgram();
        } catch (const Exception& E) {
            Fail(std::string(Step) + " failed under " + Directory + ": " + E.Message);
        }
        const double Elapsed = Now() - Start;
        // The clean-up's steps, in its order.
        ReleaseHeldProgram();
        DeleteExtractedProgram();
        RemoveWorkDirectory();
        if (GetFileAttributesA(WorkDirectory.c_str()) != INVALID_FILE_ATTRIBUTES)
            Fail(WorkDirectory + " was left behind");
        WorkDirectory.clear();
        ProgramPath.clear();
        std::printf("extract %.3f\n", Elapsed);
        std::fflush(stdout);
    }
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
