#include "storage/calltargets.h"

#include <cstring>

#include "storage/crc32.h"

namespace {

// The E8 and E9 bytes among the eight at p (the two differ in the low bit only): those
// become zero bytes and are flagged in their top bit. The lowest flag always marks the first
// of them (a higher one may be wrong).
inline uint64_t OpcodeFlags(const uint8_t* p)
{
    uint64_t w;
    std::memcpy(&w, p, 8);
    w = (w & 0xFEFEFEFEFEFEFEFEull) ^ 0xE8E8E8E8E8E8E8E8ull;
    return (w - 0x0101010101010101ull) & ~w & 0x8080808080808080ull;
}

inline uint32_t FirstFlagged(uint64_t Flags)
{
    return static_cast<uint32_t>(__builtin_ctzll(Flags)) / 8;
}

// Steps from offset i over bytes that are neither E8 nor E9, 32 and then 8 at a time while
// whole groups lie below Last. Returns the offset of the first E8 or E9 met, else where the
// groups ended.
inline uint32_t SkipPlainBytes(const uint8_t* p, uint32_t i, uint32_t Last)
{
    for (; i + 32 <= Last; i += 32) {
        const uint64_t a = OpcodeFlags(p + i), b = OpcodeFlags(p + i + 8), c = OpcodeFlags(p + i + 16),
                       d = OpcodeFlags(p + i + 24);
        if ((a | b | c | d) != 0)
            return i + (a != 0 ? FirstFlagged(a) : b != 0 ? 8 + FirstFlagged(b) : c != 0 ? 16 + FirstFlagged(c) : 24 + FirstFlagged(d));
    }
    for (; i + 8 <= Last; i += 8) {
        const uint64_t a = OpcodeFlags(p + i);
        if (a != 0)
            return i + FirstFlagged(a);
    }
    return i;
}

// The conversion's scan from offset i over a buffer whose first End bytes are there: an
// opcode is taken only when its operand lies before End, so the scan stops at the first
// offset that needs more bytes (or, for the whole buffer, at the end). Returns that offset.
uint32_t ConvertCallTargetsFrom(uint8_t* p, uint32_t i, uint32_t End, bool ToAbsolute)
{
    if (End < 5)
        return i;
    const uint32_t Last = End - 4;  // the scan looks at offsets below Last
    for (;;) {
        i = SkipPlainBytes(p, i, Last);
        if (i >= Last)
            break;
        if ((p[i] & 0xFE) == 0xE8) {
            i += 5;
            uint32_t word;
            std::memcpy(&word, p + i - 4, 4);  // unaligned little-endian operand
            word = ToAbsolute ? word + i : word - i;
            std::memcpy(p + i - 4, &word, 4);
        } else {
            i++;
        }
    }
    return i;
}

} // namespace

void ConvertCallTargets(void* Data, int32_t Size, bool ToAbsolute)
{
    if (Size < 5)
        return;
    ConvertCallTargetsFrom(static_cast<uint8_t*>(Data), 0, static_cast<uint32_t>(Size), ToAbsolute);
}

void TCallTargetsCrc::Advance(uint32_t Filled)
{
    // Bytes before the scan's position are final: a later opcode changes only bytes behind it.
    FScan = ConvertCallTargetsFrom(FData, FScan, Filled, false);
    uint32_t Final = FSize;
    if (Filled != FSize) {
        // Whole blocks only, the CRC's fastest steps; the rest waits for the next piece.
        Final = FScan - (FScan - FDone) % Crc32BlockSize;
    }
    FCrc = Crc32Continue(FCrc, FData + FDone, Final - FDone);
    FDone = Final;
}
