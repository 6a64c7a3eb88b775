// What runs before the road, in this order: the library search restricted, the platform
// family read, the common controls initialised, the message unit and the redirection unit
// started. None of it reports a failure.
#pragma once

void LoaderStartup();

// Limits the libraries that the process loads from now on by name to the system directory:
// SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32) where the system has it, else
// SetDllDirectoryA("") where the system has that (the current directory drops out, the
// program's own folder stays in). Neither is imported: both are looked up by name.
void RestrictLibrarySearch();

// InitCommonControls, once.
void StartupInitCommonControls();
