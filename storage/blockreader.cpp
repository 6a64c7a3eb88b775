#include "storage/blockreader.h"

#include <cstring>
#include <exception>

#include "storage/crc32.h"

[[noreturn]] static void RaiseBlockDamaged()
{
    // "压缩块已损坏" (compressed block is damaged)
    throw ECompressDataError("\xD1\xB9\xCB\xF5\xBF\xE9\xD2\xD1\xCB\xF0\xBB\xB5");
}

TCompressedBlockReader::TCompressedBlockReader(TCustomFile& SourceFile, TDecompressorClass DecompressorClass)
    : FSourceFile(&SourceFile), FUncaughtAtCreate(std::uncaught_exceptions())
{
    uint32_t headerCrc;
    uint8_t sizeAndFlag[5];
    if (FSourceFile->ReadUpTo(&headerCrc, 4) != 4)
        RaiseBlockDamaged();
    if (FSourceFile->ReadUpTo(sizeAndFlag, 5) != 5)
        RaiseBlockDamaged();
    if (Crc32Of(sizeAndFlag, 5) != headerCrc)
        RaiseBlockDamaged();
    uint32_t blockSize;
    std::memcpy(&blockSize, sizeAndFlag, 4);

    TQWordRec blockEnd = FSourceFile->QueryPosition();
    AddToUInt64(blockEnd, blockSize);
    TQWordRec fileSize = FSourceFile->QuerySize();
    if (CompareUInt64(blockEnd, fileSize) > 0)
        RaiseBlockDamaged();

    if (sizeAndFlag[4] != 0)
        FDecoder = DecompressorClass([this](void* Buffer, int32_t Count) { return ReadStored(Buffer, Count); });

    // Sizes of 0x80000000 and more go negative here and fail at the first chunk load.
    FBytesRemaining = static_cast<int32_t>(blockSize);
    FReady = true;
}

TCompressedBlockReader::~TCompressedBlockReader() noexcept(false)
{
    // The decompressor calls back into this reader: it goes first.
    FDecoder.reset();
    if (!FReady)
        return;
    try {
        // Chunks are consumed whole before their check, so the file stands at a chunk
        // boundary and the rest of the block is FBytesRemaining bytes.
        TQWordRec pos = FSourceFile->QueryPosition();
        AddToUInt64(pos, static_cast<uint32_t>(FBytesRemaining));
        FSourceFile->SeekAbsolute(pos);
    } catch (...) {
        // While another exception is unwinding, that one is kept.
        if (std::uncaught_exceptions() <= FUncaughtAtCreate)
            throw;
    }
}

void TCompressedBlockReader::LoadNextChunk()
{
    if (FBytesRemaining < 5)
        RaiseBlockDamaged();
    uint32_t chunkCrc;
    FSourceFile->ReadExact(&chunkCrc, 4);
    FBytesRemaining -= 4;
    uint32_t n = FBytesRemaining < ChunkDataMax ? static_cast<uint32_t>(FBytesRemaining) : ChunkDataMax;
    FSourceFile->ReadExact(FChunkData, n);
    FBytesRemaining -= static_cast<int32_t>(n);
    if (Crc32Of(FChunkData, n) != chunkCrc) {
        // The chunk is consumed but none of it is handed out: this read and every later one
        // fails.
        FChunkDamaged = true;
        RaiseBlockDamaged();
    }
    FChunkPos = 0;
    FChunkAvail = n;
}

int32_t TCompressedBlockReader::ReadStored(void* Buffer, int32_t Count)
{
    if (FChunkDamaged)
        RaiseBlockDamaged();
    uint8_t* out = static_cast<uint8_t*>(Buffer);
    int32_t done = 0;
    while (Count > 0) {
        if (FChunkAvail == 0) {
            if (FBytesRemaining == 0)
                break;
            LoadNextChunk();
        }
        uint32_t n = static_cast<uint32_t>(Count) < FChunkAvail ? static_cast<uint32_t>(Count) : FChunkAvail;
        std::memcpy(out, FChunkData + FChunkPos, n);
        FChunkPos += n;
        FChunkAvail -= n;
        out += n;
        Count -= static_cast<int32_t>(n);
        done += static_cast<int32_t>(n);
    }
    return done;
}

void TCompressedBlockReader::ReadExact(void* Buffer, int32_t Count)
{
    // Checked here too: a decompressor might serve a read from what it holds already.
    if (FChunkDamaged)
        RaiseBlockDamaged();
    if (FDecoder) {
        FDecoder->ReadDecompressed(Buffer, Count);
        return;
    }
    if (ReadStored(Buffer, Count) != Count)
        RaiseBlockDamaged();
}
