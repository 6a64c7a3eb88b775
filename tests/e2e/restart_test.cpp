// The restart the setup program may ask for, and processor faults on the road. These run a
// test build of the loader that records its restart calls instead of making the reboot
// request, and that can raise an access violation at a chosen point of the road.
#include "e2e/e2e_support.h"

#include <cstdio>

#include "loader/roadpoints.h"
#include "support/build_paths.h"
#include "support/files.h"
#include "support/loader_run.h"
#include "support/relaunch.h"

namespace {

class Restart : public LoaderTest {
protected:
    // The restart calls the test build recorded, in order.
    std::vector<std::string> RestartCalls() const { return LogLines(false); }
    // What the test build found left of the run at the first restart call.
    std::vector<std::string> RestartState() const { return LogLines(true); }

    LoaderResult RunHooks(const std::string& Exe, const std::string& Fail = std::string())
    {
        DeleteFileA(RestartLog.c_str());
        return Run(Exe, "/SP-", {}, {{"QV_RESTART_LOG", RestartLog}, {"QV_RESTART_FAIL", Fail}});
    }

    const std::string RestartLog = Scratch / "restart.log";

private:
    std::vector<std::string> LogLines(bool StateLines) const
    {
        std::vector<std::string> Lines;
        const std::string Text = ReadFileBytes(RestartLog);
        size_t Start = 0;
        while (Start < Text.size()) {
            const size_t End = Text.find('\n', Start);
            const std::string Line = Text.substr(Start, End - Start);
            if ((Line.rfind("state ", 0) == 0) == StateLines)
                Lines.push_back(Line);
            Start = End == std::string::npos ? Text.size() : End + 1;
        }
        return Lines;
    }
};

const char OpenToken[] = "OpenProcessToken access=0x28";
const char Lookup[] = "LookupPrivilegeValueA SeShutdownPrivilege";
const char Adjust[] = "AdjustTokenPrivileges";
const char Reboot[] = "ExitWindowsEx flags=2 reason=0";
// The run's clean-up is done when the restart is asked for.
const char CleanedUp[] = "state workdir=gone window=gone";

TEST_F(Restart, NotRequestedNothingHappens)
{
    Script = "exit:5";
    const LoaderResult Result = RunHooks(FixturePath("hooks_basic"));
    ExpectProgramExit(Result, Log(), 5u);
    ExpectNoBox(Result);
    EXPECT_TRUE(RestartCalls().empty());
}

TEST_F(Restart, RequestedAfterTheCleanUpOnTheNtFamily)
{
    Script = "reboot;exit:5";
    const LoaderResult Result = RunHooks(FixturePath("hooks_basic"));
    ExpectProgramExit(Result, Log(), 5u);
    ExpectNoBox(Result);
    EXPECT_EQ(RestartCalls(), (std::vector<std::string>{OpenToken, Lookup, Adjust, Reboot}));
    EXPECT_EQ(RestartState(), std::vector<std::string>{CleanedUp});
    ExpectRootEmpty();
}

TEST_F(Restart, EachFailureGivesOneWarningAndKeepsTheExitCode)
{
    const struct {
        const char* Fail;
        std::vector<std::string> Calls;
    } Cases[] = {
        {"token", {OpenToken}},
        {"lookup", {OpenToken, Lookup}},
        {"adjust", {OpenToken, Lookup, Adjust}},
        {"notassigned", {OpenToken, Lookup, Adjust}},
        {"exit", {OpenToken, Lookup, Adjust, Reboot}},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Fail);
        DeleteFileA(LogPath.c_str());
        Script = "reboot;exit:5";
        const LoaderResult Result = RunHooks(FixturePath("hooks_basic"), C.Fail);
        ExpectProgramExit(Result, Log(), 5u);
        ExpectOneBox(Result, En::RestartFailed, En::Caption, BoxIcon::Warning);
        EXPECT_EQ(RestartCalls(), C.Calls);
    }
}

// The shutdown privilege is enabled on the NT family, whatever family the system reports: a
// system that reports the 9x family but has the NT family's functions (Wine's per-program
// versions win95 and win98 here) is of the NT family. Only a system without them (the test
// build hides NtCreateFile, or its OpenProcessToken answers as the 9x family's does) opens
// no token.
TEST_F(Restart, PrivilegeIsEnabledWhereverTheSystemHasTheNtFamilysFunctions)
{
    const std::vector<std::string> NtCalls = {OpenToken, Lookup, Adjust, Reboot};
    const struct {
        const char* What;
        const char* Version;
        EnvironmentVariables Answers;
        std::vector<std::string> Calls;
    } Cases[] = {
        {"Windows 98 reported", "win98", {}, NtCalls},
        {"Windows 95 reported", "win95", {}, NtCalls},
        {"Windows 98 reported, ntdll without NtCreateFile", "win98", {{"QV_HIDE_PROCEDURE", "NtCreateFile"}},
         {Reboot}},
        {"Windows 95 reported, OpenProcessToken not implemented", "win95", {{"QV_OPEN_TOKEN", "120"}}, {Reboot}},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.What);
        DeleteFileA(LogPath.c_str());
        DeleteFileA(RestartLog.c_str());
        ProgramCopy Copy(FixturePath("hooks_basic"), Scratch.Path(), std::string("qvrestart") + C.Version + ".exe",
                         C.Version);
        Script = "reboot;exit:3";
        EnvironmentVariables Environment = C.Answers;
        Environment.push_back({"QV_RESTART_LOG", RestartLog});
        const LoaderResult Result = Run(Copy.Path(), "/SP-", {}, Environment);
        ExpectProgramExit(Result, Log(), 3u);
        ExpectNoBox(Result);
        EXPECT_EQ(RestartCalls(), C.Calls);
        EXPECT_EQ(RestartState(), std::vector<std::string>{CleanedUp});
    }
}

TEST_F(Restart, WarningSpeaksTheSwitchedLanguage)
{
    Script = "lang:1;reboot;exit:0";
    const LoaderResult Result = RunHooks(FixturePath("hooks_basic"), "exit");
    ExpectProgramExit(Result, Log(), 0u);
    ASSERT_EQ(Result.Boxes.size(), 1u) << Describe(Result);
    EXPECT_EQ(Result.Boxes[0].Caption, Zh::Caption);
    EXPECT_EQ(Log().Get("lang:1"), "0");
}

TEST_F(Restart, DamagedLanguageSwitchIsIgnored)
{
    // Entry 2 of hooks_basic has a damaged message table: the switch fails silently and the
    // warning stays English.
    Script = "lang:2;reboot;exit:0";
    const LoaderResult Result = RunHooks(FixturePath("hooks_basic"), "exit");
    ExpectProgramExit(Result, Log(), 0u);
    ASSERT_EQ(Result.Boxes.size(), 1u) << Describe(Result);
    EXPECT_EQ(Result.Boxes[0].Caption, En::Caption);
    EXPECT_EQ(Log().Get("lang:2"), "0");
}

class Faults : public LoaderTest {};

// The exception code that a write to reserved memory raises in this process: what the test
// build's fault trigger raises in the loader. Windows and wine64 give an access violation;
// 32-bit Wine under qemu-user gives an illegal instruction (qemu hands Wine's signal handler
// no trap number).
DWORD ProbedFaultCode = 0;
DWORD ProbingThread = 0;
void* ProbePage = nullptr;

LONG CALLBACK RecordProbeFault(EXCEPTION_POINTERS* Info)
{
    if (GetCurrentThreadId() != ProbingThread || ProbedFaultCode != 0)
        return EXCEPTION_CONTINUE_SEARCH;
    ProbedFaultCode = Info->ExceptionRecord->ExceptionCode;
    // Commit the page: the write is made again and succeeds.
    VirtualAlloc(ProbePage, 4096, MEM_COMMIT, PAGE_READWRITE);
    return EXCEPTION_CONTINUE_EXECUTION;
}

DWORD WriteFaultCode()
{
    ProbePage = VirtualAlloc(nullptr, 4096, MEM_RESERVE, PAGE_NOACCESS);
    ProbedFaultCode = 0;
    ProbingThread = GetCurrentThreadId();
    void* const Handler = AddVectoredExceptionHandler(1, RecordProbeFault);
    *static_cast<volatile int*>(ProbePage) = 1;
    RemoveVectoredExceptionHandler(Handler);
    VirtualFree(ProbePage, 0, MEM_RELEASE);
    return ProbedFaultCode;
}

TEST_F(Faults, ProcessorFaultTakesTheFailureRoad)
{
    // The fault text's first words in code page 936: "Address " for an access violation,
    // else "Processor exception <code>".
    const DWORD FaultCode = WriteFaultCode();
    ASSERT_NE(FaultCode, 0u);
    char Code[16];
    std::snprintf(Code, sizeof Code, " %08lX", static_cast<unsigned long>(FaultCode));
    const std::string FaultPrefix = FaultCode == EXCEPTION_ACCESS_VIOLATION
                                        ? "\xb5\xd8\xd6\xb7 "
                                        : "\xb4\xa6\xc0\xed\xc6\xf7\xd2\xec\xb3\xa3" + std::string(Code);
    const struct {
        TRoadPoint Point;
        const char* Name;
        bool LanguageLoaded;
        bool ProgramRan;
    } Cases[] = {
        {TRoadPoint::Start, "start", false, false},
        {TRoadPoint::ImageResident, "image resident", false, false},
        {TRoadPoint::SwitchesParsed, "switches parsed", false, false},
        {TRoadPoint::OwnFileOpen, "own file open", false, false},
        {TRoadPoint::OwnFileVerified, "own file verified", false, false},
        {TRoadPoint::RecordsRead, "records read", false, false},
        {TRoadPoint::LanguageChosen, "language chosen", true, false},
        {TRoadPoint::PlatformAccepted, "platform accepted", true, false},
        {TRoadPoint::QuestionAnswered, "question answered", true, false},
        {TRoadPoint::WorkDirectoryMade, "work directory made", true, false},
        {TRoadPoint::ProgramFileOpen, "program file open for writing", true, false},
        {TRoadPoint::ProgramWritten, "program written", true, false},
        {TRoadPoint::ProgramEnded, "program ended", true, true},
        {TRoadPoint::CleanedUp, "cleaned up", true, true},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        DeleteFileA(LogPath.c_str());
        Script = "reboot;exit:0";
        const std::string RestartLog = Scratch / "restart.log";
        DeleteFileA(RestartLog.c_str());
        const LoaderResult Result = Run(FixturePath("hooks_basic"), "/SP-", {},
                                        {{"QV_FAULT_AT", RoadPointText(C.Point)},
                                         {"QV_RESTART_LOG", RestartLog}});
        ExpectExitCode(Result, 1u);
        ASSERT_EQ(Result.Boxes.size(), 1u) << Describe(Result);
        const std::string& Text = Result.Boxes[0].Text;
        EXPECT_EQ(Text.rfind(FaultPrefix, 0), 0u) << Text;
        // The period rule of every failure box: the text's double-byte full stop gets one.
        EXPECT_EQ(Text.substr(Text.size() - 3), "\xa1\xa3.") << Text;
        EXPECT_EQ(BoxIconName(Result.Boxes[0].Icon), std::string(BoxIconName(BoxIcon::Error)));
        if (C.LanguageLoaded)
            EXPECT_EQ(Result.Boxes[0].Caption, En::Caption);
        else
            EXPECT_TRUE(Result.Boxes[0].CaptionIsDefault);
        EXPECT_EQ(PathExists(LogPath), C.ProgramRan);
        // No restart on a failed road, and nothing left behind.
        EXPECT_FALSE(PathExists(RestartLog));
        ExpectRootEmpty();
    }
}

} // namespace
