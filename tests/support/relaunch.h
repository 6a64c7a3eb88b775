// Running a Windows program under Wine as if it were another Windows version.
//
// Wine takes per-program settings from HKCU\Software\Wine\AppDefaults\<file name>; the value
// "Version" there ("win98", "win31", "win7", ...) decides what GetVersionExA reports to that
// program (platform id 1 for "win98", 0 for "win31"). RunCopyAs copies a program to a fresh
// temporary directory under a name of its own, sets that key for the name, runs the copy with
// the given arguments and environment, waits for it and returns its exit code. Afterwards the
// key, the copy and the directory are removed again.
//
// Typical use, a test program running some of its own tests as a 9x program:
//
//     RelaunchOptions Options;
//     Options.ExeName = "common_tests_win98.exe";
//     Options.WindowsVersion = "win98";
//     Options.Arguments = {"--gtest_also_run_disabled_tests", "--gtest_filter=DISABLED_X.*"};
//     EXPECT_EQ(RelaunchSelf(Options), 0);
//
// The copy inherits the caller's standard handles (its output appears in the caller's), its
// environment (with the given variables set on top) and its current directory.
#pragma once

#include <windows.h>
#include <string>
#include <utility>
#include <vector>

struct RelaunchOptions {
    // File name of the copy, e.g. "loader_win31.exe"; it names the AppDefaults key too, so pick
    // one that no other test uses at the same time.
    std::string ExeName;
    // Value for AppDefaults\<ExeName>\Version; empty leaves Wine's default version.
    std::string WindowsVersion;
    // Arguments behind the program name; each is quoted as the C runtime splits them.
    std::vector<std::string> Arguments;
    // Environment variables set (or replaced) for the copy: name, value.
    std::vector<std::pair<std::string, std::string>> Environment;
    // How long to wait; on time-out the copy is terminated and RelaunchTimedOut returned.
    DWORD TimeoutMs = 120000;
};

// A copy of the program Source as Directory\Name; with a Windows version ("win98", "win31")
// Wine reports that version to programs of that name while the copy lives. The copy and its
// version setting are removed with it.
class ProgramCopy {
public:
    ProgramCopy(const std::string& Source, const std::string& Directory, const std::string& Name,
                const std::string& WindowsVersion = std::string());
    ~ProgramCopy();
    ProgramCopy(const ProgramCopy&) = delete;
    ProgramCopy& operator=(const ProgramCopy&) = delete;
    const std::string& Path() const { return Path_; }
    // Whether the copy and its version setting were made.
    bool Made() const { return Made_; }

private:
    std::string Path_;
    std::string VersionKey_;
    bool AppDefaultsCreated_ = false;
    bool Made_ = false;
};

// Returned when the copy could not be made or started.
constexpr int RelaunchFailed = -1;
// Returned when the copy ran longer than TimeoutMs.
constexpr int RelaunchTimedOut = -2;

// Copies the program SourceExe and runs the copy as Options describes; the copy's exit code,
// or RelaunchFailed / RelaunchTimedOut.
int RunCopyAs(const std::string& SourceExe, const RelaunchOptions& Options);

// RunCopyAs for the running program itself.
int RelaunchSelf(const RelaunchOptions& Options);

// An environment block for CreateProcessA: this process's variables with the given ones set
// (or replaced; names compare without regard to case) on top.
std::string BuildEnvironmentBlock(const std::vector<std::pair<std::string, std::string>>& Extra);

// The full path of the running program.
std::string CurrentExePath();
