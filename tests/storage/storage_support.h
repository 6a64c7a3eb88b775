// Shared helpers of the storage tests: the vector files, a scratch directory, and hooks on
// the program's own kernel32 imports.
#pragma once

#include <windows.h>
#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// Path (Windows form) of a file written by make_vectors.py.
std::string VectorPath(const std::string& Name);
// Contents of that file; fails the test when it is missing.
Bytes ReadVector(const std::string& Name);

// A fresh directory under the temporary directory, removed with its files at the end.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    std::string Path(const std::string& Name) const { return FDir + "\\" + Name; }
    // Writes Data into a new file in the directory and returns its path.
    std::string Put(const std::string& Name, const Bytes& Data) const;

private:
    std::string FDir;
};

Bytes ReadWholeFile(const std::string& Path);

// Replaces the program's import slot of a kernel32 function for the hook's lifetime.
class ImportHook {
public:
    ImportHook(void** Slot, void* Replacement);
    ~ImportHook();
    void* Original() const { return FSaved; }

private:
    void** FSlot;
    void* FSaved;
    DWORD FProtect = 0;
};

// The import slots by their linker names: plain on x86_64 ("__imp_CloseHandle"), decorated
// for stdcall on i686 ("__imp__CloseHandle@4": leading underscore, argument bytes).
#if defined(__i386__)
#define IMPORT_SLOT_NAME(name, argbytes) "__imp__" #name "@" #argbytes
#else
#define IMPORT_SLOT_NAME(name, argbytes) "__imp_" #name
#endif
extern void* ImportSlotCloseHandle __asm__(IMPORT_SLOT_NAME(CloseHandle, 4));
extern void* ImportSlotWriteFile __asm__(IMPORT_SLOT_NAME(WriteFile, 20));
#define IMPORT_SLOT(name) (&ImportSlot##name)
