// 64-bit unsigned values held as two 32-bit halves, and small system helpers.
#pragma once

#include <windows.h>
#include <cstdint>
#include <memory>
#include <string>

// An unsigned 64-bit position or size: Low32 then High32 (laid out like a little-endian
// 64-bit integer).
struct TQWordRec {
    uint32_t Low32;
    uint32_t High32;
};

// 1 when A > B, -1 when A < B, 0 when equal (unsigned).
int32_t CompareUInt64(const TQWordRec& A, const TQWordRec& B);

// X := X + N, wrapping beyond 64 bits without notice.
void AddToUInt64(TQWordRec& X, uint32_t N);

// Frees the object held by Obj, clearing the variable first so that it never refers to an
// object being destroyed. An exception from the destructor passes on (the memory is freed all
// the same) with the variable already empty.
template <class T>
void ReleaseAndClear(std::unique_ptr<T>& Obj)
{
    T* const Held = Obj.release();
    delete Held;
}

// LoadLibraryA under a temporary error mode; the x87 control word and the error mode are
// the same afterwards as before. 0 when the library cannot be loaded.
HMODULE LoadLibraryQuietly(const std::string& Name, UINT ErrorMode);

// Function := the procedure Name of Module, looked up at run time; nullptr when the module
// lacks it (or is 0).
template <class T>
void FindProcedure(HMODULE Module, const char* Name, T& Function)
{
    Function = reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(Module, Name)));
}
