// The reversible rewrite of the operands behind E8/E9 bytes (x86 call and jump opcodes) that
// makes a program compress better, and its undoing fused with the CRC-32 of the result.
#pragma once

#include <cstdint>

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
