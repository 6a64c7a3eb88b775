// The terminate handler that common/libraryreplacements.cpp puts in place of the C++
// library's: what it writes on the standard error stream, and how the process ends.
#include <windows.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>
#include <typeinfo>

#include "support/files.h"
#include "support/relaunch.h"

using namespace std::string_literals;

// While set, every allocation through operator new fails: this program's operator new
// stands in for the library's (in every test of the program; only the terminate cases set it).
static bool FailAllocations = false;

void* operator new(std::size_t Size)
{
    if (FailAllocations)
        throw std::bad_alloc();
    if (void* Block = std::malloc(Size ? Size : 1))
        return Block;
    throw std::bad_alloc();
}

namespace {

// The process's terminate handler, seen from outside: a copy of this program runs one of the
// DISABLED_Terminate tests, which ends it through std::terminate.
struct TerminateResult {
    DWORD ExitCode = 0xFFFFFFFF;
    std::string ErrorOutput;
};

TerminateResult RunTerminateCase(const std::string& Test)
{
    TerminateResult Result;
    TempTree Dir{"commontest"};
    const std::string ErrorPath = Dir.Path() + "\\stderr.txt";
    SECURITY_ATTRIBUTES Inherit = {sizeof Inherit, nullptr, TRUE};
    HANDLE ErrorFile = CreateFileA(ErrorPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &Inherit,
                                   CREATE_ALWAYS, 0, nullptr);
    HANDLE Null = CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              &Inherit, OPEN_EXISTING, 0, nullptr);
    if (ErrorFile == INVALID_HANDLE_VALUE || Null == INVALID_HANDLE_VALUE) {
        ADD_FAILURE() << "cannot open the child's output files";
        return Result;
    }
    std::string Command = "\"" + CurrentExePath() +
                          "\" --gtest_also_run_disabled_tests --gtest_filter=DISABLED_Terminate." + Test;
    STARTUPINFOA Startup = {};
    Startup.cb = sizeof Startup;
    Startup.dwFlags = STARTF_USESTDHANDLES;
    Startup.hStdInput = Null;
    Startup.hStdOutput = Null;
    Startup.hStdError = ErrorFile;
    PROCESS_INFORMATION Process = {};
    if (CreateProcessA(nullptr, &Command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &Startup,
                       &Process)) {
        if (WaitForSingleObject(Process.hProcess, 60000) != WAIT_OBJECT_0) {
            ADD_FAILURE() << "the child did not end";
            TerminateProcess(Process.hProcess, 99);
        }
        GetExitCodeProcess(Process.hProcess, &Result.ExitCode);
        CloseHandle(Process.hThread);
        CloseHandle(Process.hProcess);
    } else {
        ADD_FAILURE() << "CreateProcessA failed: " << GetLastError();
    }
    CloseHandle(ErrorFile);
    CloseHandle(Null);
    HANDLE Read = CreateFileA(ErrorPath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    char Buffer[4096];
    DWORD Count = 0;
    if (Read != INVALID_HANDLE_VALUE && ReadFile(Read, Buffer, sizeof Buffer, &Count, nullptr))
        Result.ErrorOutput.assign(Buffer, Count);
    if (Read != INVALID_HANDLE_VALUE)
        CloseHandle(Read);
    return Result;
}

namespace TerminateCases {
struct Failure : std::exception {
    const char* what() const noexcept override { return "boom"; }
};
struct Plain {};
// Notes on the standard error stream when its what() is called.
struct Noisy : std::exception {
    const char* what() const noexcept override
    {
        std::fputs("what() called\n", stderr);
        return "noisy";
    }
};
} // namespace TerminateCases

void ThrowPlain()
{
    throw TerminateCases::Plain();
}

void CallWithoutExceptions(void (*Function)()) noexcept
{
    Function();
}

TEST(DISABLED_Terminate, ExceptionWithMessage)
{
    try {
        throw TerminateCases::Failure();
    } catch (...) {
        std::terminate();
    }
}

TEST(DISABLED_Terminate, WhatIsCalledBeforeTheReport)
{
    try {
        throw TerminateCases::Noisy();
    } catch (...) {
        std::terminate();
    }
}

TEST(DISABLED_Terminate, NoMemoryToNameTheClass)
{
    try {
        throw TerminateCases::Failure();
    } catch (...) {
        FailAllocations = true;
        std::terminate();
    }
}

TEST(DISABLED_Terminate, OtherObjectLeavingNoexcept)
{
    CallWithoutExceptions(ThrowPlain);
}

TEST(DISABLED_Terminate, NoException)
{
    std::terminate();
}

TEST(TerminateHandler, ReportsOnStandardErrorAsTheRuntimeDoesAndAborts)
{
    // The bytes the runtime's own default handler writes (the C library writes "\n" as CR LF
    // on the standard error stream), and abort's exit code 3.
    const struct {
        const char* Test;
        std::string ErrorOutput;
    } Cases[] = {
        {"ExceptionWithMessage",
         "terminate called after throwing an instance of "
         "'(anonymous namespace)::TerminateCases::Failure'\r\n"
         "  what():  boom\r\n"},
        {"OtherObjectLeavingNoexcept",
         "terminate called after throwing an instance of "
         "'(anonymous namespace)::TerminateCases::Plain'\r\n"},
        {"NoException", "terminate called without an active exception\r\n"},
        // what() is asked before anything is written.
        {"WhatIsCalledBeforeTheReport",
         "what() called\r\n"
         "terminate called after throwing an instance of "
         "'(anonymous namespace)::TerminateCases::Noisy'\r\n"
         "  what():  noisy\r\n"},
        // Without memory for the readable name, the mangled one; the report is whole.
        {"NoMemoryToNameTheClass",
         "terminate called after throwing an instance of '"s +
             typeid(TerminateCases::Failure).name() + "'\r\n  what():  boom\r\n"},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Test);
        const TerminateResult Result = RunTerminateCase(Case.Test);
        EXPECT_EQ(Result.ExitCode, 3u);
        EXPECT_EQ(Result.ErrorOutput, Case.ErrorOutput);
    }
}

} // namespace
