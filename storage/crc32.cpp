#include "storage/crc32.h"

#include <cstring>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the CRC reads little-endian words");

// Placed in .bss by name: with a section of their own per variable (as this build makes
// them), the 16 KB of zeros would otherwise be stored in the file.
__attribute__((section(".bss"))) uint32_t Crc32Lookup[16][256];
__attribute__((section(".bss"))) volatile LONG Crc32LookupReady;

void InitCrc32Lookup()
{
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t v = i;
        for (int bit = 0; bit < 8; bit++)
            v = (v & 1) ? (v >> 1) ^ 0xEDB88320u : v >> 1;
        Crc32Lookup[0][i] = v;
    }
    for (uint32_t i = 0; i < 256; i++)
        for (int k = 1; k < 16; k++)
            Crc32Lookup[k][i] = (Crc32Lookup[k - 1][i] >> 8) ^ Crc32Lookup[0][Crc32Lookup[k - 1][i] & 0xFF];
}

// Four little-endian words, the first already combined with the register: the register after them.
static inline uint32_t Crc32Step16(const uint32_t (&T)[16][256], uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
    return T[15][a & 0xFF] ^ T[14][(a >> 8) & 0xFF] ^ T[13][(a >> 16) & 0xFF] ^ T[12][a >> 24] ^
           T[11][b & 0xFF] ^ T[10][(b >> 8) & 0xFF] ^ T[9][(b >> 16) & 0xFF] ^ T[8][b >> 24] ^
           T[7][c & 0xFF] ^ T[6][(c >> 8) & 0xFF] ^ T[5][(c >> 16) & 0xFF] ^ T[4][c >> 24] ^
           T[3][d & 0xFF] ^ T[2][(d >> 8) & 0xFF] ^ T[1][(d >> 16) & 0xFF] ^ T[0][d >> 24];
}

uint32_t Crc32Continue(uint32_t Crc, const void* Data, uint32_t Size)
{
    if (Crc32LookupReady == 0) {
        InitCrc32Lookup();
        InterlockedExchange(&Crc32LookupReady, 1);
    }
    const uint32_t(&T)[16][256] = Crc32Lookup;
    const uint8_t* p = static_cast<const uint8_t*>(Data);
    for (; Size >= 16; Size -= 16, p += 16) {
        uint32_t w[4];
        std::memcpy(w, p, 16);
        Crc = Crc32Step16(T, w[0] ^ Crc, w[1], w[2], w[3]);
    }
    for (; Size > 0; Size--, p++)
        Crc = T[0][(Crc ^ *p) & 0xFF] ^ (Crc >> 8);
    return Crc;
}

uint32_t Crc32Of(const void* Data, uint32_t Size)
{
    return Crc32Continue(0xFFFFFFFFu, Data, Size) ^ 0xFFFFFFFFu;
}

// The conversion's scan from offset i over a buffer whose first End bytes are there: an
// opcode is taken only when its operand lies before End, so the scan stops at the first
// offset that needs more bytes (or, for the whole buffer, at the end). Returns that offset.
static uint32_t ConvertCallTargetsFrom(uint8_t* p, uint32_t i, uint32_t End, bool ToAbsolute)
{
    if (End < 5)
        return i;
    const uint32_t Last = End - 4;  // the scan looks at offsets below Last
    for (;;) {
        // Eight bytes at a time up to the next E8 or E9 (the two differ in the low bit only):
        // those become zero bytes, and the lowest flagged byte is always the first of them.
        while (i + 8 <= Last) {
            uint64_t w;
            std::memcpy(&w, p + i, 8);
            w = (w & 0xFEFEFEFEFEFEFEFEull) ^ 0xE8E8E8E8E8E8E8E8ull;
            const uint64_t zero = (w - 0x0101010101010101ull) & ~w & 0x8080808080808080ull;
            if (zero != 0) {
                i += static_cast<uint32_t>(__builtin_ctzll(zero)) / 8;
                break;
            }
            i += 8;
        }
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
    const uint32_t Final = Filled == FSize ? FSize : FScan;
    FCrc = Crc32Continue(FCrc, FData + FDone, Final - FDone);
    FDone = Final;
}
