// CRC-32 (reflected polynomial 0xEDB88320, the value zlib computes) and the reversible
// rewrite of the operands behind E8/E9 bytes.
#pragma once

#include <windows.h>
#include <cstdint>

// Long runs are checksummed in blocks of two lanes of Crc32LaneSize bytes each: two
// independent registers stepped side by side, so that the processor overlaps their chains of
// dependent table lookups.
constexpr uint32_t Crc32LaneSize = 2048;
constexpr uint32_t Crc32BlockSize = 2 * Crc32LaneSize;

// Built on the first CRC; Crc32LookupReady becomes 1 (by an interlocked exchange) only once
// every table is there. Crc32Lookup[0] is the byte-at-a-time table; table k gives the
// effect of a byte followed by k zero bytes, so that sixteen bytes take one step.
// Crc32LaneShift[k][b] is the register that b << 8k becomes over Crc32LaneSize zero bytes:
// it carries the first lane's register over the second lane.
extern uint32_t Crc32Lookup[16][256];
extern uint32_t Crc32LaneShift[4][256];
extern volatile LONG Crc32LookupReady;

void InitCrc32Lookup();

// The CRC-32 of Size bytes at Data.
uint32_t Crc32Of(const void* Data, uint32_t Size);
// Runs the CRC register from Crc over Size bytes, without inversion at either end.
uint32_t Crc32Continue(uint32_t Crc, const void* Data, uint32_t Size);

// Rewrites, in place, the 32-bit operand after every E8 or E9 byte that the scan reaches:
// ToAbsolute adds the offset of the byte after the operand, otherwise subtracts it. The
// buffer must be converted whole; the two directions undo each other.
void ConvertCallTargets(void* Data, int32_t Size, bool ToAbsolute);

// ConvertCallTargets(Data, Size, false) followed by Crc32Of(Data, Size), done on a buffer
// that fills from its start: after each piece, Advance converts what has become final and
// checksums it in whole CRC blocks while the piece is still in the cache (the rest of it
// with the next piece, or at the end). The result is the same as the two whole-buffer
// passes, whatever the pieces.
class TCallTargetsCrc {
public:
    TCallTargetsCrc(uint8_t* Data, uint32_t Size) : FData(Data), FSize(Size) {}
    // The first Filled bytes of the buffer hold their data (Filled grows, up to Size).
    void Advance(uint32_t Filled);
    // The CRC-32 of the converted buffer, once Advance(Size) has been called.
    uint32_t Crc() const { return FCrc ^ 0xFFFFFFFFu; }

private:
    uint8_t* FData;
    uint32_t FSize;
    uint32_t FScan = 0;             // next offset the conversion's scan looks at
    uint32_t FDone = 0;             // bytes already in FCrc: converted and final
    uint32_t FCrc = 0xFFFFFFFFu;
};
