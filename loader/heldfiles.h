// The work directory, the setup program and the loader's own file reached through handles the
// loader holds: the directory created and opened in one act, files opened relative to it, paths
// read back from held handles, the directory's volume asked of its handle, and the own file
// compared with the image it was started from. What each keeps out: README.md, "The elevated
// road".
#pragma once

#include <windows.h>
#include <string>

#include "storage/file.h"

// The longest path of the setup program that every ANSI call naming it accepts (CreateProcessA,
// DeleteFileA): MAX_PATH characters with the terminating null, counted in bytes of the ANSI
// code page.
constexpr size_t MaxProgramPath = MAX_PATH - 1;

// The longest work directory path: room below it for a backslash and the program's name
// ("qv-" + five digits + ".tmp") within MaxProgramPath.
constexpr size_t MaxDirectoryPath = MaxProgramPath - 13;

// Creates the directory Path with Descriptor (nullptr: the default security) and returns a
// handle to it, shared for reading and writing but not for deletion, that may itself delete the
// directory (RemoveHeldDirectory).
// On failure nullptr, with the Win32 code in Code (ERROR_ALREADY_EXISTS when something of
// that name exists; ERROR_FILENAME_EXCED_RANGE for a path longer than MaxDirectoryPath bytes).
HANDLE CreateHeldDirectory(const std::string& Path, PSECURITY_DESCRIPTOR Descriptor, DWORD& Code);

// Removes the directory that Directory holds, through that handle and no name: it goes when
// it is empty, once, as RemoveDirectoryA; the handle is closed either way.
void RemoveHeldDirectory(HANDLE Directory);

// The path the system gives for the object of Handle (GetFinalPathNameByHandleW), "\\?\"
// dropped in front of a drive path, in the ANSI code page, into Path: 0 when it fits in Limit
// bytes; ERROR_FILENAME_EXCED_RANGE when it does not; ERROR_NO_UNICODE_TRANSLATION when the
// code page cannot spell it exactly; the call's error code when the system cannot say. Path
// is changed only on success, and then Named (where given) is set. Where the system has no
// way to say (before Windows Vista) Path is left as it is, Named cleared and 0 returned.
DWORD ReadFinalPath(HANDLE Handle, size_t Limit, std::string& Path, bool* Named = nullptr);

// The codes of a work directory refused, for an elevated process, for lying where this system
// does not keep the rules itself: on a volume whose rules another machine keeps, or on one
// that keeps no access control lists (FAT, exFAT).
constexpr DWORD ErrorRemoteVolume = ERROR_NETWORK_ACCESS_DENIED;
constexpr DWORD ErrorVolumeWithoutAcls = ERROR_NO_SECURITY_ON_OBJECT;

// 0 when the directory that Directory holds, whose path ReadFinalPath gave as FinalPath, lies
// on a volume of this machine that keeps access control lists. ErrorRemoteVolume for a path
// that is no drive path ("X:\..."; a UNC path: network shares and mapped drives alike) and
// for a drive that the system reports as remote (GetDriveTypeW); ErrorVolumeWithoutAcls for a
// volume whose answer lacks FILE_PERSISTENT_ACLS (GetVolumeInformationByHandleW on the
// handle); the query's own error code (ErrorVolumeWithoutAcls where it leaves none) for a
// volume that gives no answer; ERROR_PROC_NOT_FOUND where either function is missing.
DWORD VolumeError(HANDLE Directory, const std::string& FinalPath);

// The code of the loader's own file found to be another file than its image's.
constexpr DWORD ErrorNotOwnImage = ERROR_FILE_INVALID;

// 0 when File, the loader's own file as opened by its path, is the file that the process's
// image was mapped from: the system finds a read-only view of it and the image to be one file
// (NtAreMappedFilesTheSame), as it does for a hard link or another path to that file. Else
// ErrorNotOwnImage when the system says they differ, the code of its other answer, or the
// code of the step that failed when no view can be made. The view is released before this
// returns. Where ntdll lacks the function: ERROR_PROC_NOT_FOUND on the NT family, 0 on the
// others.
DWORD OwnImageError(HANDLE File);

// True when both handles are open on one file (the same volume and file index).
bool SameFile(HANDLE First, HANDLE Second);

// The last component of Path (all of it when it holds no backslash).
std::string LeafName(const std::string& Path);

// A file opened by its name inside a directory that the loader holds open, never through
// the folders above it. Open modes, access and sharing as for TFile; a file it creates gets
// Descriptor (nullptr: the default security).
class TFileInDirectory : public TFile {
public:
    TFileInDirectory(HANDLE Directory, const std::string& Name, TFileOpenMode OpenMode,
                     TFileAccessMode AccessMode, TFileShareMode ShareMode, PSECURITY_DESCRIPTOR Descriptor);

protected:
    HANDLE OpenHandle(const std::string& Name, TFileOpenMode OpenMode, TFileAccessMode AccessMode,
                      TFileShareMode ShareMode) override;

private:
    HANDLE FDirectory;
    PSECURITY_DESCRIPTOR FDescriptor;
};
