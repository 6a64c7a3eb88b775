/*
 * Keeps the exit procedures and the one armed clean-up that a guard or the fault handler may run.
 * Ending the process runs the procedures last-in first-out, then exits with LoaderExitCode.
 */
#include "loader/ending.h"

#include <windows.h>
#include <vector>

#include "loader/state.h"

namespace {

std::vector<TExitProcedure>& ExitProcedures()
{
    // Built on first use.
    static std::vector<TExitProcedure> Procedures;
    return Procedures;
}

// The clean-up while a guard stands and it has not run yet; nullptr otherwise.
void (*ArmedCleanUp)() noexcept = nullptr;

} // namespace

TCleanUpGuard::TCleanUpGuard(void (*CleanUp)() noexcept)
{
    ArmedCleanUp = CleanUp;
}

TCleanUpGuard::~TCleanUpGuard()
{
    RunCleanUpIfArmed();
}

void RunCleanUpIfArmed()
{
    void (*const CleanUp)() noexcept = ArmedCleanUp;
    // Cleared before the call, so the clean-up runs at most once even when a fault reaches the
    // handler during it.
    ArmedCleanUp = nullptr;
    if (CleanUp != nullptr)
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
        // Taken off first, so a procedure that ends the process again never reruns itself.
        Procedures.pop_back();
        Procedure();
    }
    ExitProcess(LoaderExitCode);
}
