// How the process ends: the exit procedures, and the arming of a run's clean-up so that the
// fault handler can run it when a processor fault cuts the road short.
#pragma once

// Exit procedures run once each, the last registered first, when the process ends.
using TExitProcedure = void (*)();
void RegisterExitProcedure(TExitProcedure Procedure);

// Runs the exit procedures, then ExitProcess(LoaderExitCode).
[[noreturn]] void EndProcess();

// Arms CleanUp for the guard's lifetime: it runs once when the guard ends, normally or by an
// exception, unless RunCleanUpIfArmed has run it already.
class TCleanUpGuard {
public:
    explicit TCleanUpGuard(void (*CleanUp)() noexcept);
    ~TCleanUpGuard();
    TCleanUpGuard(const TCleanUpGuard&) = delete;
    TCleanUpGuard& operator=(const TCleanUpGuard&) = delete;
};

// Runs the armed clean-up if a guard stands and it has not run yet (the fault handler's road).
void RunCleanUpIfArmed();
