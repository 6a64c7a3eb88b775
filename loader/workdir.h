// The work directory that each run creates under the temporary root, the setup program's
// unique name inside it, and their removal.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "storage/file.h"

// "0123456789ABCDEFGHIJKLMNOPQRSTUV"
extern const char Base32Alphabet[33];

// The pseudo-random generator of the temporary names.
extern uint32_t RandomSeed;
void SeedRandomFromClock();
uint32_t RandomBelow(uint32_t N);

// Five base-32 digits spelling bits 0-24 of Number, most significant first.
std::string EncodeBase32Name(uint32_t Number);

// Directory + "qv-" + five digits + Extension, a name that does not exist yet; message 69
// when every name is taken.
std::string PickUniqueName(bool Bypass, const std::string& Directory, const std::string& Extension);

// PickUniqueName with the test of whether a name is taken given by the caller.
std::string PickUniqueNameUsing(const std::function<bool(const std::string&)>& NameTaken,
                                const std::string& Directory, const std::string& Extension);

// Creates a new uniquely named directory under the temporary root, with the security of
// TWorkDirectorySecurity (kept in WorkDirectorySecurity); returns its path. On the NT family
// the directory is created and opened in one act, the handle kept in WorkDirectoryHandle, and
// the path returned is the one the system gives for that handle (where the system has a way
// to say it): when that fails or does not leave room for the program's name, or, for an
// elevated process, the directory lies where VolumeError refuses it, the directory is removed
// again and the creation has failed, reported under the path that was built.
std::string CreateWorkDirectory();

// Opens the file at ProgramPath: relative to WorkDirectoryHandle while the directory is
// held, never through the folders above it, a file it creates getting the directory's own
// descriptor; by its path otherwise.
std::unique_ptr<TFile> OpenProgramFile(TFileOpenMode OpenMode, TFileAccessMode AccessMode, TFileShareMode ShareMode);

// Deletes a file, trying up to Tries times; stops early when the file is gone. Silent.
void DeleteWithRetries(bool Bypass, const std::string& FileName, int32_t Tries,
                       uint32_t FirstDelay, uint32_t LaterDelay);

// The clean-up of the extracted program (13 tries) and, once, of the work directory; each does
// nothing while there is nothing to remove. A held directory is removed through its handle,
// never by its name; one made by name (off the NT family) by its name.
void DeleteExtractedProgram();
void RemoveWorkDirectory();
