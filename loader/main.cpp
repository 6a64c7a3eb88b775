#include "loader/main.h"

#include <windows.h>
#include <string>

#include "common/exceptions.h"
#include "common/platform.h"
#include "loader/cleanup.h"
#include "loader/ending.h"
#include "loader/extract.h"
#include "loader/failure.h"
#include "loader/faults.h"
#include "loader/language.h"
#include "loader/launch.h"
#include "loader/messages.h"
#include "loader/offsettable.h"
#include "loader/programhold.h"
#include "loader/records.h"
#include "loader/residency.h"
#include "loader/restart.h"
#include "loader/roadpoints.h"
#include "loader/state.h"
#include "loader/workdir.h"

namespace {

// Win32s is refused with one error box and a silent stop (exit code 1).
void RefuseWin32s()
{
    if (WindowsPlatformId != PlatformWin32s)
        return;
    const std::string Text = FormatTableMessage1(MsgUnsupportedWindows, "Win32s");
    MessageBoxA(nullptr, Text.c_str(), LoaderMessages[MsgErrorCaption].c_str(), MB_ICONERROR);
    throw EAbort();
}

// Unless "/SP-" or the setup header says not to, the user is asked whether to go on; any
// answer but Yes stops silently with exit code 2.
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

// From the own file's verification to the setup program's end: whatever happens, the
// clean-up runs when this ends.
void RunGuardedSteps()
{
    TCleanUpGuard Guard(CleanUp);
    RoadPoint(TRoadPoint::OwnFileOpen);
    VerifyOwnFile();
    RoadPoint(TRoadPoint::OwnFileVerified);
    ReadSetupRecords();
    RoadPoint(TRoadPoint::RecordsRead);
    ChooseStartupLanguage();
    RoadPoint(TRoadPoint::LanguageChosen);
    RefuseWin32s();
    RoadPoint(TRoadPoint::PlatformAccepted);
    AskStartupQuestion();
    RoadPoint(TRoadPoint::QuestionAnswered);
    SeedRandomFromClock();
    WorkDirectory = CreateWorkDirectory();
    ProgramPath = PickUniqueName(false, WorkDirectory, ".tmp");
    RoadPoint(TRoadPoint::WorkDirectoryMade);
    ExtractSetupProgram();
    RoadPoint(TRoadPoint::ProgramWritten);
    HoldVerifiedProgram();
    CreateLoaderWindow();
    const std::string Parameters = BuildSetupParameters();
    LaunchAndWait(ProgramPath, Parameters, LoaderExitCode);
    RoadPoint(TRoadPoint::ProgramEnded);
}

} // namespace

[[noreturn]] void LoaderMain()
{
    InstallFaultHandler();
    try {
        RoadPoint(TRoadPoint::Start);
        MakeImageResident(GetModuleHandleA(nullptr));
        RoadPoint(TRoadPoint::ImageResident);
        ParseSwitches();
        RoadPoint(TRoadPoint::SwitchesParsed);
        OpenOwnFile();
        RunGuardedSteps();
        RoadPoint(TRoadPoint::CleanedUp);
        if (RebootRequested)
            RebootSystem();
    } catch (...) {
        // Every failure, after the clean-up: its box (none for a silent stop), and exit
        // code 1 unless a code was set before it (the 2 of a declined question).
        ReportException();
        if (LoaderExitCode == 0)
            LoaderExitCode = 1;
    }
    EndProcess();
}
