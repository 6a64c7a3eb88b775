// The work directory and the setup program reached through handles the loader holds, not
// through their names: the directory is created and opened in one act, the program is
// created and opened again relative to that handle, and where the system needs a path (to
// start the program, on its command line, to delete it) the path is read back from a held
// handle. A final path names no junction, and on Windows no folder on it can be renamed or
// deleted while a handle below it is open.
#pragma once

#include <windows.h>
#include <string>

#include "storage/file.h"

// The longest directory path that CreateDirectoryA accepts: room for a file name of 8.3
// characters below it within MAX_PATH.
constexpr size_t MaxDirectoryPath = MAX_PATH - 12;

// Creates the directory Path with Descriptor (nullptr: the default security) and returns a
// handle to it, shared for reading and writing but not for deletion: while the handle is
// open nobody can delete or rename the directory. On failure nullptr, with the Win32 code
// in Code (ERROR_ALREADY_EXISTS when something of that name exists; ERROR_FILENAME_EXCED_RANGE
// for a path longer than MaxDirectoryPath, as CreateDirectoryA).
HANDLE CreateHeldDirectory(const std::string& Path, PSECURITY_DESCRIPTOR Descriptor, DWORD& Code);

// The path the system gives for the object of Handle, "\\?\" dropped in front of a drive
// path; Fallback when the system cannot say (no GetFinalPathNameByHandleA before Windows
// Vista), the call fails, or the path would be longer than Limit characters.
std::string FinalPathOf(HANDLE Handle, const std::string& Fallback, size_t Limit);

// The last component of Path (all of it when it holds no backslash).
std::string LeafName(const std::string& Path);

// A file opened by its name inside a directory that the loader holds open, never through
// the folders above it. Open modes, access and sharing as for TFile.
class TFileInDirectory : public TFile {
public:
    TFileInDirectory(HANDLE Directory, const std::string& Name, TFileOpenMode OpenMode,
                     TFileAccessMode AccessMode, TFileShareMode ShareMode);

protected:
    HANDLE OpenHandle(const std::string& Name, TFileOpenMode OpenMode, TFileAccessMode AccessMode,
                      TFileShareMode ShareMode) override;

private:
    HANDLE FDirectory;
};
