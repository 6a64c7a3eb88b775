/*
 * While an NtCreateFileHidden lives, every GetProcAddress call in the program goes through a
 * filter. The filter refuses NtCreateFile and passes every other lookup to the original saved from
 * the import slot.
 */
#include "support/nt_functions.h"

#include <windows.h>
#include <cstdint>
#include <cstring>

LOADER_IMPORT_SLOT_STDCALL(NtFunctionsGetProcAddressSlot, GetProcAddress, 8);

namespace {

using TGetProcAddress = FARPROC(WINAPI*)(HMODULE, LPCSTR);
TGetProcAddress RealGetProcAddress = nullptr;

FARPROC WINAPI HidingGetProcAddress(HMODULE Module, LPCSTR Name)
{
    // Names at or below 0xFFFF are ordinals, not strings, so they go straight to the original
    // without strcmp.
    if (reinterpret_cast<uintptr_t>(Name) > 0xFFFF && std::strcmp(Name, "NtCreateFile") == 0) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return RealGetProcAddress(Module, Name);
}

} // namespace

NtCreateFileHidden::NtCreateFileHidden()
    : Hook_(NtFunctionsGetProcAddressSlot, reinterpret_cast<void*>(&HidingGetProcAddress))
{
    RealGetProcAddress = reinterpret_cast<TGetProcAddress>(Hook_.Original());
}
