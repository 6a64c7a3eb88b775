// The entry point of the test programs: Google Test's own, but for how the process ends.
//
// A program that returns from main ends through ExitProcess, and Wine then tells its server
// that the process has ended before the Unix process has run its own exit (the C library's exit
// handlers and the libraries' finalizers). The server kills (SIGKILL) a process that is still
// there about half a second later, and on a loaded machine, under qemu's emulation, the Unix
// exit can take that long: a test program that had passed was then reported killed.
// TerminateProcess on itself leaves Unix at once, and the server learns of the end from the
// closed connection, when nothing is left to kill; the exit code is the same.
#include <windows.h>
#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    const int Code = RUN_ALL_TESTS();
    std::fflush(nullptr);
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(Code));
    return Code;
}
