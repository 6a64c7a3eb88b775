#include "loader/extract.h"

#include <windows.h>
#include <memory>

#include "common/exceptions.h"
#include "common/release.h"
#include "loader/failure.h"
#include "loader/roadpoints.h"
#include "loader/offsettable.h"
#include "loader/state.h"
#include "loader/workdir.h"
#include "storage/blockreader.h"
#include "storage/calltargets.h"
#include "storage/lzma.h"

namespace {

// The program is decompressed in pieces of this size, each converted back and checksummed
// while it is still in the cache.
constexpr int32_t ProgramPiece = 0x10000;

// Releases the program buffer.
struct TReleaseProgramBuffer {
    void operator()(uint8_t* Buffer) const { VirtualFree(Buffer, 0, MEM_RELEASE); }
};

// Decompresses the program's block into Buffer, undoes the call-operand transform and returns
// the CRC-32 of the result; damaged data becomes the corrupt-setup error. The pieces give the
// same bytes as one read of the whole; a negative count (a size beyond 2 GiB) is passed on to
// the reader as it is, which refuses it.
uint32_t ReadProgramBlock(uint8_t* Buffer, uint32_t Size)
{
    TCallTargetsCrc Program(Buffer, Size);
    try {
        TCompressedBlockReader BlockReader(*LoaderFile, CreateLZMADecompressor);
        const int32_t Count = static_cast<int32_t>(Size);
        int32_t Done = 0;
        do {  // at least one read: an empty program's stream is started and checked too
            const int32_t Piece = Count - Done < ProgramPiece ? Count - Done : ProgramPiece;
            BlockReader.ReadExact(Buffer + Done, Piece);
            Done += Piece;
            Program.Advance(static_cast<uint32_t>(Done));
        } while (Done < Count);
    } catch (const ECompressDataError&) {
        RaiseCorruptSetup();
    }
    return Program.Crc();
}

[[noreturn]] void OnExtractFileError(const EFileError& Error)
{
    SetLastError(Error.OSErrorCode);
    RaiseLastErrorFor(MsgCannotCreateTempFile);
}

} // namespace

void ExtractSetupProgram()
{
    const uint32_t ProgramSize = OffsetTable->ProgramSize;
    LoaderFile->SeekAbsolute32(OffsetTable->ProgramOffset);
    try {
        std::unique_ptr<uint8_t, TReleaseProgramBuffer> ProgramBuffer;
        ProgramFile = OpenProgramFile(omCreateAlways, amWrite, smNone);
        RoadPoint(TRoadPoint::ProgramFileOpen);
        try {
            if (ProgramSize != 0) {
                // Committed pages come zero-filled from the system.
                ProgramBuffer.reset(static_cast<uint8_t*>(
                    VirtualAlloc(nullptr, ProgramSize, MEM_COMMIT, PAGE_READWRITE)));
                if (!ProgramBuffer)
                    throw EOutOfMemory();
            }
            if (ReadProgramBlock(ProgramBuffer.get(), ProgramSize) != OffsetTable->ProgramCrc)
                RaiseCorruptSetup();
            ProgramFile->SeekAbsolute32(ProgramSize);
            ProgramFile->TruncateAtPosition();
            ProgramFile->SeekAbsolute32(0);
            ProgramFile->WriteAll(ProgramBuffer.get(), ProgramSize);
        } catch (...) {
            ProgramBuffer.reset();
            ProgramFile.reset();
            throw;
        }
        ProgramBuffer.reset();
        ProgramFile.reset();
    } catch (const EFileError& Error) {
        OnExtractFileError(Error);
    }
    ReleaseAndClear(LoaderFile);
}
