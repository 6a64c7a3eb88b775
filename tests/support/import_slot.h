// Stands in for one of the test program's own imports while a test runs. The program calls
// every imported function through its import slot; pointing the slot elsewhere reaches every
// caller in the program, the code under test included.
//
//   LOADER_IMPORT_SLOT_STDCALL(SleepSlot, Sleep, 4);      // at namespace scope
//   ScopedImport Hook(SleepSlot, reinterpret_cast<void*>(&FakeSleep));
#pragma once

#include <windows.h>

// Declares Slot as the import slot of Name. On i686 the slot of a stdcall function (every
// Windows function) carries the bytes of its arguments in its name (__imp__Sleep@4), that of
// a cdecl function (the C runtime's) only the leading underscore; on x86_64 neither.
#if defined(__i386__)
#define LOADER_IMPORT_SLOT_STDCALL(Slot, Name, ArgumentBytes) \
    extern "C" void* Slot __asm__("__imp__" #Name "@" #ArgumentBytes)
#define LOADER_IMPORT_SLOT_CDECL(Slot, Name) extern "C" void* Slot __asm__("__imp__" #Name)
#else
#define LOADER_IMPORT_SLOT_STDCALL(Slot, Name, ArgumentBytes) \
    extern "C" void* Slot __asm__("__imp_" #Name)
#define LOADER_IMPORT_SLOT_CDECL(Slot, Name) extern "C" void* Slot __asm__("__imp_" #Name)
#endif

// Points an import slot at Replacement for the object's lifetime. The replacement is passed as
// an untyped address (reinterpret_cast<void*>(&Function)): a function type used as a template
// argument would lose its stdcall attribute on i686.
class ScopedImport {
public:
    ScopedImport(void*& Slot, void* Replacement) : FSlot(&Slot), FSaved(Slot)
    {
        VirtualProtect(FSlot, sizeof(void*), PAGE_READWRITE, &FProtect);
        *FSlot = Replacement;
    }
    ~ScopedImport()
    {
        *FSlot = FSaved;
        DWORD Unused;
        VirtualProtect(FSlot, sizeof(void*), FProtect, &Unused);
    }
    ScopedImport(const ScopedImport&) = delete;
    ScopedImport& operator=(const ScopedImport&) = delete;

    // The address the slot held before (cast it to the function's own type to call it).
    void* Original() const { return FSaved; }

private:
    void** FSlot;
    void* FSaved;
    DWORD FProtect = 0;
};
