// Shared pieces of the loader's end-to-end tests: a fresh temporary root per test, the
// stand-in's log, the fixture layouts, the texts the test message sets hold and a run that
// stops at a point of the road.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "loader/roadpoints.h"
#include "support/files.h"
#include "support/loader_run.h"
#include "support/standin_log.h"

// The value a test build of the loader takes for a road point (QV_FAULT_AT, QV_PAUSE_AT).
inline std::string RoadPointText(TRoadPoint Point)
{
    return std::to_string(static_cast<int>(Point));
}

// The English message set of the test builder.
namespace En {
const char Caption[] = "Error";
const char QuestionCaption[] = "Setup";
const char Corrupt[] = "The setup files are corrupted. Please obtain a new copy of the program.";
const char CannotRun[] = "Unable to execute file in the temporary directory. Setup aborted";
const char RestartFailed[] = "Setup was unable to restart the computer. Please do this manually.";
inline std::string Question(const std::string& Title)
{
    return "This will install " + Title + ". Do you wish to continue?";
}
} // namespace En

// "错误" and "安装", the Chinese set's captions (code page 936).
namespace Zh {
const char Caption[] = "\xb4\xed\xce\xf3";
const char QuestionCaption[] = "\xb0\xb2\xd7\xb0";
} // namespace Zh

// Message 96 of the English set around a step text and a decimal error code, as the error box
// shows it.
std::string StepFailedBoxText(const std::string& StepText, const std::string& Code);

// Asserts that Text is the English box of a work directory that could not be made under Root
// ("qv-" + five digits + ".tmp"), failed with Code.
void ExpectCannotCreateDirectory(const std::string& Text, const std::string& Root, const std::string& Code);

// The decimal code in a message-96 text ("...Error <code>: ..."); "0" when there is none.
std::string CodeIn(const std::string& Text);

// The loader's built-in corrupt-setup text as the error box shows it (a period appended).
std::string BuiltinCorruptBoxText();

// A file error's box: the system's text for Code, else the runtime's own text with the code,
// closed with a period by the error box's rule.
std::string FileErrorBoxText(uint32_t Code);

using EnvironmentVariables = std::vector<std::pair<std::string, std::string>>;

// What the stand-in is told through its environment: where to log (QV_STANDIN_LOG) and what to
// do (QV_STANDIN_SCRIPT).
EnvironmentVariables StandinEnvironment(const std::string& Log, const std::string& Script);

// The environment a loader run gets on top of the test's own: its temporary root (TMP, TEMP),
// the stand-in's log and script, then Extra.
EnvironmentVariables LoaderEnvironment(const std::string& Tmp, const std::string& Temp, const std::string& Log,
                                       const std::string& Script, EnvironmentVariables Extra = {});

// The lines of a test build's hook log (QV_HOOK_LOG) that record a call of one of the names
// in Calls, in order, each ended with "\n": what a test looks at, whatever else the log holds.
std::string HookCalls(const std::string& HookLog, const std::vector<std::string>& Calls);

// One numeric field of a fixture's layout file (NAME.json beside NAME.exe).
uint32_t FixtureLayout(const std::string& Fixture, const std::string& Key);

// A test with its own temporary root (TMP and TEMP) and a stand-in log outside it.
class LoaderTest : public ::testing::Test {
protected:
    LoaderTest();

    // Runs a fixture (or any loader file) with the test's environment on top of Extra.
    LoaderResult Run(const std::string& Exe, const std::string& Tail = std::string(),
                     std::vector<int> Answers = {}, EnvironmentVariables Extra = {});

    // A run of a loader file with /SP- and the test's environment on top of Extra, to be
    // started by RunLoader or a PausedRun.
    LoaderRun MakeRun(const std::string& Exe, EnvironmentVariables Extra = {}) const
    {
        LoaderRun R;
        R.Exe = Exe;
        R.Tail = "/SP-";
        R.Environment = RunEnvironment(std::move(Extra));
        return R;
    }

    // The environment of a run: the test's temporary root, log and script, then Extra.
    EnvironmentVariables RunEnvironment(EnvironmentVariables Extra = {}) const
    {
        return LoaderEnvironment(Root.Path(), Root.Path(), LogPath, Script, std::move(Extra));
    }

    StandinLog Log() const { return ReadStandinLog(LogPath); }

    // True when the temporary root holds nothing: the run left no work directory behind.
    void ExpectRootEmpty() const;

    TempTree Scratch;       // the log and anything else a test needs
    TempTree Root;          // TMP and TEMP of the loader
    std::string LogPath;
    std::string Script;     // QV_STANDIN_SCRIPT for the next run
};

// Asserts that Directory holds nothing: a run with its temporary root there left no work
// directory behind.
void ExpectDirectoryEmpty(const std::string& Directory);

// Asserts one box with the given text, caption and icon.
void ExpectOneBox(const LoaderResult& Result, const std::string& Text, const std::string& Caption,
                  BoxIcon Icon);

// Asserts that the loader showed no box; a failure shows each box's caption and text.
void ExpectNoBox(const LoaderResult& Result);

// Asserts that the loader started, ended by itself and with the exit code; a failure says
// what happened instead (not started and why, timed out, the boxes shown).
void ExpectExitCode(const LoaderResult& Result, DWORD Code);

// For a run whose setup program is the stand-in, told to end with Code: asserts the loader's
// exit code as above and, from the stand-in's own log, that the program started and ended
// with that code itself, so that a failure before the start and one after it differ.
void ExpectProgramExit(const LoaderResult& Result, const StandinLog& Log, DWORD Code);

// A run of a test build of the loader, on a thread of its own, that stops at one point of
// the road until the test lets it go on.
class PausedRun {
public:
    PausedRun(LoaderRun Run, TRoadPoint Point)
    {
        static unsigned Counter = 0;
        const std::string Name = "QvPause" + std::to_string(GetCurrentProcessId()) + "_" +
                                 std::to_string(GetTickCount()) + "_" + std::to_string(++Counter);
        Ready_ = CreateEventA(nullptr, TRUE, FALSE, (Name + "Ready").c_str());
        Go_ = CreateEventA(nullptr, TRUE, FALSE, (Name + "Go").c_str());
        Run.Environment.push_back({"QV_PAUSE_AT", RoadPointText(Point)});
        Run.Environment.push_back({"QV_PAUSE_READY", Name + "Ready"});
        Run.Environment.push_back({"QV_PAUSE_GO", Name + "Go"});
        Thread_ = std::thread([this, Run] { Result_ = RunLoader(Run); });
    }
    ~PausedRun()
    {
        if (Thread_.joinable()) {
            SetEvent(Go_);
            Thread_.join();
        }
        CloseHandle(Ready_);
        CloseHandle(Go_);
    }
    PausedRun(const PausedRun&) = delete;
    PausedRun& operator=(const PausedRun&) = delete;

    // True once the loader stands at the point.
    bool WaitUntilStopped() { return WaitForSingleObject(Ready_, 60000) == WAIT_OBJECT_0; }

    // Lets the loader go on and waits for the end of the run.
    LoaderResult Finish()
    {
        SetEvent(Go_);
        Thread_.join();
        return Result_;
    }

private:
    HANDLE Ready_;
    HANDLE Go_;
    std::thread Thread_;
    LoaderResult Result_;
};
