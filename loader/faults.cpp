/*
 * Routes an unhandled processor fault through the armed clean-up, the error box and EndProcess.
 */
#include "loader/faults.h"

#include <windows.h>

#include "loader/ending.h"
#include "loader/failure.h"
#include "loader/state.h"

namespace {

LONG WINAPI LoaderFaultFilter(EXCEPTION_POINTERS* Info)
{
    RunCleanUpIfArmed();
    ReportProcessorFault(*Info->ExceptionRecord);
    // An exit code already set is kept; only 0 becomes 1.
    if (LoaderExitCode == 0)
        LoaderExitCode = 1;
    EndProcess();
}

} // namespace

void InstallFaultHandler()
{
    SetUnhandledExceptionFilter(LoaderFaultFilter);
}
