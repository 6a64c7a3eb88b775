#include "loader/faults.h"

#include <cstdio>

#include "loader/failure.h"
#include "loader/main.h"
#include "loader/state.h"

void (*FaultPointHook)(int Step) = nullptr;

namespace {

LONG WINAPI LoaderFaultFilter(EXCEPTION_POINTERS* Info)
{
    RunCleanUpIfArmed();
    ReportProcessorFault(*Info->ExceptionRecord);
    if (LoaderExitCode == 0)
        LoaderExitCode = 1;
    EndProcess();
}

} // namespace

std::string FaultText(const EXCEPTION_RECORD& Record)
{
    char Text[160];
    if (Record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION && Record.NumberParameters >= 2) {
        // "Access violation at address %p (%s address %p)."
        std::snprintf(Text, sizeof Text,
                      "\xb5\xd8\xd6\xb7 %p \xb4\xa6\xb7\xa2\xc9\xfa\xb7\xc3\xce\xca\xb3\xe5\xcd\xbb"
                      "\xa3\xa8%s\xb5\xd8\xd6\xb7 %p\xa3\xa9\xa1\xa3",
                      Record.ExceptionAddress,
                      Record.ExceptionInformation[0] == 0 ? "\xb6\xc1\xc8\xa1" : "\xd0\xb4\xc8\xeb",
                      reinterpret_cast<void*>(Record.ExceptionInformation[1]));
    } else {
        // "Processor exception %08X at address %p."
        std::snprintf(Text, sizeof Text,
                      "\xb4\xa6\xc0\xed\xc6\xf7\xd2\xec\xb3\xa3 %08lX\xa3\xac\xb5\xd8\xd6\xb7 %p\xa1\xa3",
                      static_cast<unsigned long>(Record.ExceptionCode), Record.ExceptionAddress);
    }
    return Text;
}

void InstallFaultHandler()
{
    SetUnhandledExceptionFilter(LoaderFaultFilter);
}
