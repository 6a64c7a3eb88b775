#include "loader/extract.h"

#include <windows.h>
#include <memory>
#include <new>

#include "common/exceptions.h"
#include "common/qword.h"
#include "loader/failure.h"
#include "loader/faults.h"
#include "loader/offsettable.h"
#include "loader/state.h"
#include "storage/blockreader.h"
#include "storage/crc32.h"
#include "storage/lzma.h"

namespace {

// Decompresses the program's block into Buffer; damaged data becomes the corrupt-setup error.
void ReadProgramBlock(uint8_t* Buffer, uint32_t Size)
{
    try {
        TCompressedBlockReader BlockReader(*LoaderFile, CreateLZMADecompressor);
        BlockReader.ReadExact(Buffer, static_cast<int32_t>(Size));
    } catch (const ECompressDataError&) {
        RaiseCorruptSetup();
    }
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
        std::unique_ptr<uint8_t[]> ProgramBuffer;
        ProgramFile.reset(new TFile(ProgramPath, omCreateAlways, amWrite, smNone));
        FaultPoint(131);    // inside step 13: the program file is open
        try {
            if (ProgramSize != 0) {
                ProgramBuffer.reset(new (std::nothrow) uint8_t[ProgramSize]());
                if (!ProgramBuffer)
                    throw EOutOfMemory();
            }
            ReadProgramBlock(ProgramBuffer.get(), ProgramSize);
            ConvertCallTargets(ProgramBuffer.get(), static_cast<int32_t>(ProgramSize), false);
            if (Crc32Of(ProgramBuffer.get(), ProgramSize) != OffsetTable->ProgramCrc)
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
