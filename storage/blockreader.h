// Reader of one CRC-protected, chunked block of a file, stored or compressed, and the
// interface every decompressor implements.
//
// Block layout (little-endian): HeaderCRC (CRC-32 of the next 5 bytes), BlockSize (bytes
// after the 9-byte header, chunk CRCs included), IsCompressed (0 = stored), then chunks of
// a CRC-32 and up to 4096 data bytes. The block's content is the chunks' data joined.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "common/exceptions.h"
#include "storage/file.h"

// Common base of the decompression errors; never raised itself.
class ECompressError : public Exception {
public:
    using Exception::Exception;
};

// A damaged block or damaged compressed data.
class ECompressDataError : public ECompressError {
public:
    using ECompressError::ECompressError;
};

// An unexpected result of a decoding routine.
class ECompressInternalError : public ECompressError {
public:
    using ECompressError::ECompressError;
};

// Places up to Count bytes of compressed input into Buffer and returns how many; 0 means
// the input has ended.
using TDecompressorInputFunc = std::function<int32_t(void* Buffer, int32_t Count)>;

class TCustomDecompressor {
public:
    explicit TCustomDecompressor(TDecompressorInputFunc InputFunc) : FInputFunc(std::move(InputFunc)) {}
    virtual ~TCustomDecompressor() = default;
    TCustomDecompressor(const TCustomDecompressor&) = delete;
    TCustomDecompressor& operator=(const TCustomDecompressor&) = delete;

    // Exactly Count bytes of the current stream's next output into Buffer, or raises.
    virtual void ReadDecompressed(void* Buffer, int32_t Count) = 0;
    // The next ReadDecompressed begins a new stream.
    virtual void RestartStream() = 0;

protected:
    TDecompressorInputFunc FInputFunc;
};

// Names a decompressor class: constructs one drawing its input from the given function.
using TDecompressorClass = std::unique_ptr<TCustomDecompressor> (*)(TDecompressorInputFunc);

constexpr int32_t ChunkDataMax = 4096;

// Reads one block starting at the file's current position. The file is not owned and must
// outlive the reader. Destroying a reader whose construction succeeded leaves the file at
// the end of the block.
//
// The destructor may raise the EFileError of that final seek (only when no exception is
// already unwinding; then the first one is kept). Hold a reader as a local object: a
// std::unique_ptr's destructor or reset() would turn that exception into std::terminate.
class TCompressedBlockReader {
public:
    // Reads and checks the header; for a compressed block constructs the decompressor.
    // Raises ECompressDataError for a missing, damaged or oversized header.
    TCompressedBlockReader(TCustomFile& SourceFile, TDecompressorClass DecompressorClass);
    ~TCompressedBlockReader() noexcept(false);
    TCompressedBlockReader(const TCompressedBlockReader&) = delete;
    TCompressedBlockReader& operator=(const TCompressedBlockReader&) = delete;

    // The next Count bytes of the content (decompressed for a compressed block), or raises.
    // Once a chunk has failed its CRC, every read raises ECompressDataError again.
    void ReadExact(void* Buffer, int32_t Count);
    // The next up to Count bytes of chunk data; fewer only at the end of the block.
    int32_t ReadStored(void* Buffer, int32_t Count);

private:
    void LoadNextChunk();

    std::unique_ptr<TCustomDecompressor> FDecoder;
    TCustomFile* FSourceFile = nullptr;
    int32_t FBytesRemaining = 0;
    bool FReady = false;
    uint32_t FChunkPos = 0;
    uint32_t FChunkAvail = 0;
    bool FChunkDamaged = false;     // a chunk failed its CRC: every read raises from then on
    int FUncaughtAtCreate = 0;
    uint8_t FChunkData[ChunkDataMax] = {};
};
