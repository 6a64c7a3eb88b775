// The loader's road from start-up to the end of the process.
#pragma once

// Start-up before the main procedure: the library search restricted, then the platform
// family, the common controls, the message unit and the redirection unit, in this order.
void LoaderStartup();

// Limits the libraries that the process loads from now on by name to the system directory:
// SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32) where the system has it, else
// SetDllDirectoryA("") where the system has that (the current directory drops out).
// Neither is imported: both are looked up by name.
void RestrictLibrarySearch();

// The body of the loader. Never returns: it ends the process with LoaderExitCode.
[[noreturn]] void LoaderMain();

// The clean-up of a run: releases what the run holds, in a fixed order, each step on its own
// condition. Raises nothing.
void CleanUp() noexcept;

// Runs the clean-up if its guard stands and it has not run yet (the fault handler's road).
void RunCleanUpIfArmed();

// InitCommonControls, once.
void StartupInitCommonControls();

// Exit procedures run once each, the last registered first, when the process ends.
using TExitProcedure = void (*)();
void RegisterExitProcedure(TExitProcedure Procedure);

// Runs the exit procedures, then ExitProcess(LoaderExitCode).
[[noreturn]] void EndProcess();
