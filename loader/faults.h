// Processor faults (an access violation, say) take the road of every other failure: the
// clean-up when it was armed, the error box, exit code 1.
#pragma once

#include <windows.h>
#include <string>

// Installs the process's last-chance handler for processor faults.
void InstallFaultHandler();

// The text shown for a processor fault.
std::string FaultText(const EXCEPTION_RECORD& Record);

// Marks a point of the road: a step's number, for a point inside step N, N * 10 + 1, or one
// of the marks below. The shipped program does nothing here; a test build of the loader sets
// FaultPointHook before the road starts, to raise a fault at a chosen point or to stop there.
extern void (*FaultPointHook)(int Step);

// The setup program checked a second time and held open, CreateProcessA about to be called.
constexpr int ProgramHeldMark = 100;
// The setup program's process exists, suspended, and its file is still held.
constexpr int ProgramCreatedMark = 101;
inline void FaultPoint(int Step)
{
    if (FaultPointHook != nullptr)
        FaultPointHook(Step);
}
