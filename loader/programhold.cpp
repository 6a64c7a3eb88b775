#include "loader/programhold.h"

#include <windows.h>
#include <memory>
#include <new>

#include "common/exceptions.h"
#include "loader/failure.h"
#include "loader/heldfiles.h"
#include "loader/messages.h"
#include "loader/offsettable.h"
#include "loader/state.h"
#include "loader/workdir.h"
#include "storage/crc32.h"

namespace {

// The second check reads the file through a buffer of this size.
constexpr uint32_t CheckPiece = 0x10000;

// True when File holds exactly Size bytes whose CRC-32 is Crc.
bool FileMatches(TFile& File, uint32_t Size, uint32_t Crc)
{
    const TQWordRec Actual = File.QuerySize();
    if (Actual.High32 != 0 || Actual.Low32 != Size)
        return false;
    std::unique_ptr<uint8_t[]> Piece(new (std::nothrow) uint8_t[CheckPiece]);
    if (!Piece)
        throw EOutOfMemory();
    File.SeekAbsolute32(0);
    uint32_t Register = 0xFFFFFFFFu;
    for (uint32_t Done = 0; Done < Size;) {
        const uint32_t Count = Size - Done < CheckPiece ? Size - Done : CheckPiece;
        File.ReadExact(Piece.get(), Count);
        Register = Crc32Continue(Register, Piece.get(), Count);
        Done += Count;
    }
    return (Register ^ 0xFFFFFFFFu) == Crc;
}

// The program cannot be started: nothing stays held, and the start has failed with Code.
[[noreturn]] void FailStart(DWORD Code)
{
    ReleaseHeldProgram();
    SetLastError(Code);
    RaiseLastErrorFor(MsgCannotRunProgram);
}

} // namespace

void HoldVerifiedProgram()
{
    try {
        // Reading is shared, writing and deleting are not: while this handle is open no
        // other process can open the file for writing or deletion, rename it or delete it,
        // and the open fails while another process has it open for writing.
        // Opened through the held work directory, not through the folders above it.
        HeldProgramFile = OpenProgramFile(omOpenExisting, amRead, smRead);
        if (!FileMatches(*HeldProgramFile, OffsetTable->ProgramSize, OffsetTable->ProgramCrc))
            RaiseCorruptSetup();
    } catch (const EFileError&) {
        ReleaseHeldProgram();
        RaiseCorruptSetup();
    } catch (...) {
        ReleaseHeldProgram();
        throw;
    }
    // From here on the program is named by the path the system gives for the file that was
    // checked; where the system cannot give one that every call naming it accepts, the
    // program cannot be started.
    std::string Final = ProgramPath;
    if (const DWORD Code = ReadFinalPath(HeldProgramFile->Handle(), MaxProgramPath, Final))
        FailStart(Code);
    if (WorkDirectoryHandle != nullptr) {
        // The name it will be started by must lead to the very file that was checked: that
        // file is opened by the name as it was for the check, compared with it, and held in its
        // place. A name that leads elsewhere is never taken, not even by the clean-up.
        std::unique_ptr<TFile> Named;
        try {
            Named.reset(new TFile(Final, omOpenExisting, amRead, smRead));
        } catch (const EFileError& Error) {
            FailStart(Error.OSErrorCode);
        }
        if (!SameFile(Named->Handle(), HeldProgramFile->Handle()))
            FailStart(ERROR_FILE_INVALID);
        HeldProgramFile = std::move(Named);
    }
    ProgramPath = Final;
}

void ReleaseHeldProgram() noexcept
{
    const DWORD LastError = GetLastError();
    HeldProgramFile.reset();
    SetLastError(LastError);
}
