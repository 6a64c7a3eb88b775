/*
 * Creates the per-run work directory and gives files in it unique names. A generator seeded from
 * the clock picks a starting number, and PickUniqueNameUsing walks the 2^25 "qv-" names from there
 * until one is free. CreateWorkDirectory builds the directory with TWorkDirectorySecurity's
 * descriptor and, on the NT family, holds it through WorkDirectoryHandle. OpenProgramFile,
 * DeleteExtractedProgram and RemoveWorkDirectory work from the shared WorkDirectoryHandle,
 * ProgramPath and WorkDirectory. The generator starts from 0 unless SeedRandomFromClock has run.
 */
#include "loader/workdir.h"

#include <windows.h>

#include "common/environment.h"
#include "common/exceptions.h"
#include "common/paths.h"
#include "common/platform.h"
#include "loader/failure.h"
#include "loader/heldfiles.h"
#include "loader/messages.h"
#include "loader/redirection.h"
#include "loader/state.h"
#include "loader/worksecurity.h"

const char Base32Alphabet[33] = "0123456789ABCDEFGHIJKLMNOPQRSTUV";

uint32_t RandomSeed = 0;

namespace {
constexpr uint32_t NameNumberCount = 0x2000000; // 2^25
constexpr uint32_t ProgramDeleteTries = 13;
constexpr uint32_t ProgramDeleteFirstDelay = 50;
constexpr uint32_t ProgramDeleteLaterDelay = 250;
} // namespace

void SeedRandomFromClock()
{
    SYSTEMTIME Now;
    GetSystemTime(&Now);
    // The seed is the milliseconds since midnight UTC, e.g. 01:02:03.004 gives
    // ((1*60+2)*60+3)*1000+4 = 3723004.
    RandomSeed = ((static_cast<uint32_t>(Now.wHour) * 60 + Now.wMinute) * 60 + Now.wSecond) * 1000 +
                 Now.wMilliseconds;
}

uint32_t RandomBelow(uint32_t N)
{
    // The seed takes one linear congruential step, wrapping modulo 2^32.
    RandomSeed = RandomSeed * 134775813u + 1u;
    // The top 32 bits of N*seed scale the seed into [0, N), e.g. seed 0x80000000 with N = 2^25
    // gives 2^24.
    return static_cast<uint32_t>((static_cast<uint64_t>(N) * RandomSeed) >> 32);
}

std::string EncodeBase32Name(uint32_t Number)
{
    std::string Digits(5, '0');
    // Digits are filled from the right, five bits each, so 33 becomes "00011"; bits above 24 are
    // dropped.
    for (int I = 4; I >= 0; --I) {
        Digits[static_cast<size_t>(I)] = Base32Alphabet[Number & 31];
        Number >>= 5;
    }
    return Digits;
}

std::string PickUniqueName(bool Bypass, const std::string& Directory, const std::string& Extension)
{
    return PickUniqueNameUsing([Bypass](const std::string& Name) { return PathExistsBypassing(Bypass, Name); },
                               Directory, Extension);
}

std::string PickUniqueNameUsing(const std::function<bool(const std::string&)>& NameTaken,
                                const std::string& Directory, const std::string& Extension)
{
    const std::string Dir = EnsureTrailingSeparator(Directory);
    const uint32_t Start = RandomBelow(NameNumberCount);
    uint32_t N = Start;
    for (;;) {
        // The mask wraps 2^25-1 round to 0. The starting number itself is never tested, so after
        // 2^25-1 taken names the walk meets Start and fails.
        N = (N + 1) & (NameNumberCount - 1);
        if (N == Start)
            throw Exception(FormatTableMessage1(MsgNoUniqueName, StripTrailingSeparators(Dir)));
        std::string Name = Dir + "qv-" + EncodeBase32Name(N) + Extension;
        if (!NameTaken(Name))
            return Name;
    }
}

std::string CreateWorkDirectory()
{
    WorkDirectorySecurity.reset(new TWorkDirectorySecurity);
    for (;;) {
        // The root and the name are chosen afresh on each pass, so a retry after
        // ERROR_ALREADY_EXISTS tries a new name.
        const std::string Root = ChooseTempRoot();
        std::string Name = PickUniqueName(false, Root, ".tmp");
        // A directory that other processes could write into is not made at all.
        DWORD Code = WorkDirectorySecurity->ErrorCode();
        // A non-zero code from building the security skips both creation paths and ends in the
        // exception.
        if (Code == 0 && WindowsPlatformId == PlatformNT) {
            // Made and held in one act: there is no moment in which it exists unheld.
            const HANDLE Directory = CreateHeldDirectory(Name, WorkDirectorySecurity->Descriptor(), Code);
            if (Directory != nullptr) {
                // From here on it is named only by the path the system gives for the handle;
                // where the system cannot give one that fits, the directory goes again.
                WorkDirectoryHandle = Directory;
                std::string Final = Name;
                bool Named = false;
                Code = ReadFinalPath(Directory, MaxDirectoryPath, Final, &Named);
                // With administrator rights only where this system keeps the rules itself
                // (README, "The elevated road").
                if (Code == 0 && Named && WorkDirectorySecurity->Elevated())
                    Code = VolumeError(Directory, Final);
                if (Code == 0)
                    return Final;
                // The handle is cleared before the removal so that RemoveWorkDirectory will not
                // remove the directory a second time.
                WorkDirectoryHandle = nullptr;
                RemoveHeldDirectory(Directory);
            } else if (Code == ERROR_ALREADY_EXISTS) {
                continue;
            }
        } else if (Code == 0) {
            if (CreateDirectoryA(Name.c_str(), nullptr))
                return Name;
            Code = GetLastError();
            if (Code == ERROR_ALREADY_EXISTS)
                continue;
        }
        // This is reached with the failing code from the security, the creation, the final path or
        // the volume check; the message names the path that was built, not Final.
        throw Exception(StepFailedText(FormatTableMessage1(MsgCannotCreateDirectory, Name), Code));
    }
}

void DeleteWithRetries(bool Bypass, const std::string& FileName, int32_t Tries,
                       uint32_t FirstDelay, uint32_t LaterDelay)
{
    for (int32_t I = 0; I < Tries; ++I) {
        // The first try is immediate, the second waits FirstDelay and the rest wait LaterDelay
        // each: with 13 tries that is at most 50 + 11*250 = 2800 ms of sleeping.
        if (I == 1)
            Sleep(FirstDelay);
        else if (I > 1)
            Sleep(LaterDelay);
        if (DeleteFileBypassing(Bypass, FileName))
            return;
        const DWORD Code = GetLastError();
        // A file that is already gone counts as deleted; any other error leads to another try.
        if (Code == ERROR_FILE_NOT_FOUND || Code == ERROR_PATH_NOT_FOUND)
            return;
    }
}

void DeleteExtractedProgram()
{
    if (!ProgramPath.empty())
        DeleteWithRetries(false, ProgramPath, ProgramDeleteTries, ProgramDeleteFirstDelay,
                          ProgramDeleteLaterDelay);
}

std::unique_ptr<TFile> OpenProgramFile(TFileOpenMode OpenMode, TFileAccessMode AccessMode, TFileShareMode ShareMode)
{
    // While the directory is held, the file is opened by its leaf name relative to the handle.
    if (WorkDirectoryHandle != nullptr)
        return std::unique_ptr<TFile>(new TFileInDirectory(
            WorkDirectoryHandle, LeafName(ProgramPath), OpenMode, AccessMode, ShareMode,
            WorkDirectorySecurity ? WorkDirectorySecurity->Descriptor() : nullptr));
    // The file is opened by its full path, with no descriptor passed.
    return std::unique_ptr<TFile>(new TFile(ProgramPath, OpenMode, AccessMode, ShareMode));
}

void RemoveWorkDirectory()
{
    // Off the held case, a directory on the NT family is never removed by name.
    if (WorkDirectoryHandle != nullptr) {
        const HANDLE Directory = WorkDirectoryHandle;
        WorkDirectoryHandle = nullptr;
        RemoveHeldDirectory(Directory);
    } else if (!WorkDirectory.empty() && WindowsPlatformId != PlatformNT) {
        // Made by name, where nothing can hold it.
        RemoveDirectoryA(WorkDirectory.c_str());
    }
}
