// Libraries and procedures looked up by name at run time: what a Windows version may lack is
// found this way instead of through the import table.
#pragma once

#include <windows.h>
#include <string>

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
