// Running the loader as a user would: a real process with its own command line, environment
// and current directory, its message boxes read and answered by the box driver.
#pragma once

#include <windows.h>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "boxdriver/boxdriver.h"

struct LoaderRun {
    std::string Exe;                  // the loader file to run
    std::string Tail;                 // command line after the program name, as given
    std::string ProgramText;          // how the program name is written (default: quoted Exe)
    std::string CurrentDirectory;     // empty: the test's own
    std::vector<std::pair<std::string, std::string>> Environment; // set on top of ours
    std::vector<int> Answers;         // per box; see BoxDriver
    // When set: called with the loader's process id while its first box is still open (then
    // the box is answered with OK).
    std::function<void(DWORD)> WhileFirstBoxOpen;
    // When set: the loader is created suspended, this is called with its process id before
    // its first instruction runs, and then it is let go.
    std::function<void(DWORD)> WhileSuspended;
    DWORD TimeoutMs = 60000;          // then the loader, and what it started, are ended
};

struct LoaderResult {
    bool Started = false;             // the loader's process was created
    DWORD StartError = 0;             // CreateProcessA's error when it was not
    DWORD ExitCode = 0xFFFFFFFF;      // meaningful only when Started and not TimedOut
    bool TimedOut = false;
    std::string WaitingFor;           // with TimedOut: what the run was waiting for
    std::vector<BoxRecord> Boxes;
    std::string WineErrors;           // what Wine's error channel said during the run (WineErrorMark)
};

LoaderResult RunLoader(const LoaderRun& Run);

// What happened in a run, for failure messages: whether the loader started (else why not),
// how it ended, each box's caption and text, and what Wine's error channel said meanwhile.
std::string Describe(const LoaderResult& Result);

// The processes that ProcessId started and that still run, the prefix's own (the desktop,
// services) left out: a loader run's setup program, say.
std::vector<DWORD> ProcessesStartedBy(DWORD ProcessId);

// Ends them, and the processes that they started in turn; a run that the test ends for taking
// too long ends so the setup program that the loader started.
void EndProcessesStartedBy(DWORD ProcessId);

// The top-level windows of a process with the given caption.
std::vector<HWND> WindowsOf(DWORD ProcessId, const std::string& Caption);
