#include "loader/main.h"

#include <windows.h>
#include <commctrl.h>
#include <vector>

#include "common/exceptions.h"
#include "common/platform.h"
#include "common/procedures.h"
#include "loader/extract.h"
#include "loader/failure.h"
#include "loader/faults.h"
#include "loader/language.h"
#include "loader/launch.h"
#include "loader/messages.h"
#include "loader/offsettable.h"
#include "loader/programhold.h"
#include "loader/records.h"
#include "loader/redirection.h"
#include "loader/residency.h"
#include "loader/restart.h"
#include "loader/state.h"
#include "loader/workdir.h"

namespace {

std::vector<TExitProcedure>& ExitProcedures()
{
    static std::vector<TExitProcedure> Procedures;
    return Procedures;
}

// Set while the clean-up guard stands and the clean-up has not run yet.
bool CleanUpArmed = false;

} // namespace

void CleanUp() noexcept
{
    CleanUpArmed = false;
    try {
        LoaderFile.reset();                 // C1: the own file, if still open
    } catch (...) {
    }
    // The program file, open if a fault ended the extraction, and the handle that holds it
    // from its second check to its start: both are closed before the file is deleted.
    ProgramFile.reset();
    ReleaseHeldProgram();
    try {
        DeleteExtractedProgram();           // C2: the extracted program
    } catch (...) {
    }
    try {
        RemoveWorkDirectory();              // C3: the work directory
    } catch (...) {
    }
    if (LoaderWindow != nullptr)            // C4: the loader window
        DestroyWindow(LoaderWindow);
    try {
        ReleaseLanguageTable();             // C5: the language entries
    } catch (...) {
    }
}

namespace {

// Runs CleanUp when the guarded steps end, normally or by an exception.
class TCleanUpGuard {
public:
    TCleanUpGuard() { CleanUpArmed = true; }
    TCleanUpGuard(const TCleanUpGuard&) = delete;
    TCleanUpGuard& operator=(const TCleanUpGuard&) = delete;
    ~TCleanUpGuard() { CleanUp(); }
};

// Steps 10 and 11: the refusal of Win32s and the start-up question.
void RefuseWin32s()
{
    if (WindowsPlatformId != PlatformWin32s)
        return;
    const std::string Text = FormatTableMessage1(MsgUnsupportedWindows, "Win32s");
    MessageBoxA(nullptr, Text.c_str(), LoaderMessages[MsgErrorCaption].c_str(), MB_ICONERROR);
    throw EAbort();
}

void AskStartupQuestion()
{
    if (SetupHeaderRecord.NoStartupQuestion() || NoQuestionSwitch)
        return;
    const std::string Text = FormatTableMessage1(MsgStartupQuestion, SetupHeaderRecord.ProductTitle());
    if (MessageBoxA(nullptr, Text.c_str(), LoaderMessages[MsgQuestionCaption].c_str(),
                    MB_YESNO | MB_ICONQUESTION) != IDYES) {
        LoaderExitCode = 2;
        throw EAbort();
    }
}

// Steps 7 to 14, under the clean-up guard.
void RunGuardedSteps()
{
    TCleanUpGuard Guard;
    FaultPoint(7);
    VerifyOwnFile();
    FaultPoint(8);
    ReadSetupRecords();
    FaultPoint(9);
    ChooseStartupLanguage();
    FaultPoint(10);
    RefuseWin32s();
    FaultPoint(11);
    AskStartupQuestion();
    FaultPoint(12);
    SeedRandomFromClock();
    WorkDirectory = CreateWorkDirectory();
    ProgramPath = PickUniqueName(false, WorkDirectory, ".tmp");
    FaultPoint(13);
    ExtractSetupProgram();
    FaultPoint(14);
    HoldVerifiedProgram();
    CreateLoaderWindow();
    const std::string Parameters = BuildSetupParameters();
    LaunchAndWait(ProgramPath, Parameters, LoaderExitCode);
    FaultPoint(15);
}

} // namespace

void RunCleanUpIfArmed()
{
    if (CleanUpArmed)
        CleanUp();
}

void RegisterExitProcedure(TExitProcedure Procedure)
{
    ExitProcedures().push_back(Procedure);
}

[[noreturn]] void EndProcess()
{
    std::vector<TExitProcedure>& Procedures = ExitProcedures();
    while (!Procedures.empty()) {
        const TExitProcedure Procedure = Procedures.back();
        Procedures.pop_back();
        Procedure();
    }
    ExitProcess(LoaderExitCode);
}

void StartupInitCommonControls()
{
    InitCommonControls();
}

void RestrictLibrarySearch()
{
    // LOAD_LIBRARY_SEARCH_SYSTEM32, which the headers for the oldest systems we build for lack.
    constexpr DWORD SearchSystem32 = 0x00000800;
    using TSetDefaultDllDirectories = BOOL(WINAPI*)(DWORD);
    using TSetDllDirectoryA = BOOL(WINAPI*)(LPCSTR);
    const HMODULE Kernel = GetModuleHandleA("kernel32.dll");
    TSetDefaultDllDirectories SetDefault;
    FindProcedure(Kernel, "SetDefaultDllDirectories", SetDefault);
    if (SetDefault != nullptr && SetDefault(SearchSystem32))
        return;
    TSetDllDirectoryA SetDirectory;
    FindProcedure(Kernel, "SetDllDirectoryA", SetDirectory);
    if (SetDirectory != nullptr)
        SetDirectory("");
}

void LoaderStartup()
{
    RestrictLibrarySearch();        // before anything can load a library
    ReadWindowsPlatformId();        // S1
    StartupInitCommonControls();    // S2
    InitializeMessageUnit();        // S3
    InitializeRedirectionUnit();    // S4
}

[[noreturn]] void LoaderMain()
{
    InstallFaultHandler();
    try {
        FaultPoint(2);
        MakeImageResident(GetModuleHandleA(nullptr));
        FaultPoint(3);
        ParseSwitches();
        FaultPoint(4);
        OpenOwnFile();
        RunGuardedSteps();
        FaultPoint(16);
        if (RebootRequested)
            RebootSystem();
    } catch (...) {
        ReportException();          // H1
        if (LoaderExitCode == 0)    // H2
            LoaderExitCode = 1;
    }
    EndProcess();
}
