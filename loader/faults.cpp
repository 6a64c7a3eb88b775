#include "loader/faults.h"

#include "common/numtext.h"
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

// An address as the C library's "%p" prints it: lower-case hexadecimal, zero-filled to the
// width of a pointer (8 digits in the 32-bit program, 16 in the 64-bit one).
std::string AddressText(const void* Address)
{
    return HexText(reinterpret_cast<uintptr_t>(Address), 2 * sizeof(void*), false);
}

} // namespace

std::string FaultText(const EXCEPTION_RECORD& Record)
{
    if (Record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION && Record.NumberParameters >= 2) {
        // "Access violation at address %p (%s address %p)."
        return "\xb5\xd8\xd6\xb7 " + AddressText(Record.ExceptionAddress) +
               " \xb4\xa6\xb7\xa2\xc9\xfa\xb7\xc3\xce\xca\xb3\xe5\xcd\xbb\xa3\xa8" +
               (Record.ExceptionInformation[0] == 0 ? "\xb6\xc1\xc8\xa1" : "\xd0\xb4\xc8\xeb") +
               "\xb5\xd8\xd6\xb7 " +
               AddressText(reinterpret_cast<void*>(Record.ExceptionInformation[1])) +
               "\xa3\xa9\xa1\xa3";
    }
    // "Processor exception %08X at address %p."
    return "\xb4\xa6\xc0\xed\xc6\xf7\xd2\xec\xb3\xa3 " + HexText(Record.ExceptionCode, 8, true) +
           "\xa3\xac\xb5\xd8\xd6\xb7 " + AddressText(Record.ExceptionAddress) + "\xa1\xa3";
}

void InstallFaultHandler()
{
    SetUnhandledExceptionFilter(LoaderFaultFilter);
}
