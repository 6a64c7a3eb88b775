#include "storage/crc32.h"

#include <cstring>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the CRC reads little-endian words");

// Placed in .bss by name: with a section of their own per variable (as this build makes
// them), the 20 KB of zeros would otherwise be stored in the file.
__attribute__((section(".bss"))) uint32_t Crc32Lookup[16][256];
__attribute__((section(".bss"))) uint32_t Crc32LaneShift[4][256];
__attribute__((section(".bss"))) volatile LONG Crc32LookupReady;

// Four little-endian words, the first already combined with the register: the register after them.
static inline uint32_t Crc32Step16(const uint32_t (&T)[16][256], uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
    return T[15][a & 0xFF] ^ T[14][(a >> 8) & 0xFF] ^ T[13][(a >> 16) & 0xFF] ^ T[12][a >> 24] ^
           T[11][b & 0xFF] ^ T[10][(b >> 8) & 0xFF] ^ T[9][(b >> 16) & 0xFF] ^ T[8][b >> 24] ^
           T[7][c & 0xFF] ^ T[6][(c >> 8) & 0xFF] ^ T[5][(c >> 16) & 0xFF] ^ T[4][c >> 24] ^
           T[3][d & 0xFF] ^ T[2][(d >> 8) & 0xFF] ^ T[1][(d >> 16) & 0xFF] ^ T[0][d >> 24];
}

static inline uint32_t LoadWord(const uint8_t* p)
{
    uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
}

// The register Crc after the sixteen bytes at p.
static inline uint32_t Crc32Step16At(const uint32_t (&T)[16][256], uint32_t Crc, const uint8_t* p)
{
    return Crc32Step16(T, LoadWord(p) ^ Crc, LoadWord(p + 4), LoadWord(p + 8), LoadWord(p + 12));
}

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
    // The register after a run of zero bytes is linear in the register before it: carry each
    // single bit over the lane, then make every entry the sum of its bits' results.
    uint32_t bitShift[32];
    for (int bit = 0; bit < 32; bit++) {
        uint32_t v = 1u << bit;
        for (uint32_t n = 0; n < Crc32LaneSize; n += 16)
            v = Crc32Step16(Crc32Lookup, v, 0, 0, 0);
        bitShift[bit] = v;
    }
    for (int k = 0; k < 4; k++) {
        Crc32LaneShift[k][0] = 0;
        for (uint32_t b = 1; b < 256; b++)
            Crc32LaneShift[k][b] = Crc32LaneShift[k][b & (b - 1)] ^ bitShift[8 * k + __builtin_ctz(b)];
    }
}

uint32_t Crc32Continue(uint32_t Crc, const void* Data, uint32_t Size)
{
    if (Crc32LookupReady == 0) {
        InitCrc32Lookup();
        InterlockedExchange(&Crc32LookupReady, 1);
    }
    const uint32_t(&T)[16][256] = Crc32Lookup;
    const uint8_t* p = static_cast<const uint8_t*>(Data);
    // Whole blocks: the first lane runs on from Crc, the second from 0 over the next
    // Crc32LaneSize bytes; the register over both is the first carried over the second lane
    // (Crc32LaneShift) combined with the second.
    for (; Size >= Crc32BlockSize; Size -= Crc32BlockSize, p += Crc32BlockSize) {
        uint32_t first = Crc, second = 0;
        for (const uint8_t* q = p; q != p + Crc32LaneSize; q += 16) {
            first = Crc32Step16At(T, first, q);
            second = Crc32Step16At(T, second, q + Crc32LaneSize);
        }
        const uint32_t(&S)[4][256] = Crc32LaneShift;
        Crc = S[0][first & 0xFF] ^ S[1][(first >> 8) & 0xFF] ^ S[2][(first >> 16) & 0xFF] ^ S[3][first >> 24] ^ second;
    }
    for (; Size >= 16; Size -= 16, p += 16)
        Crc = Crc32Step16At(T, Crc, p);
    for (; Size > 0; Size--, p++)
        Crc = T[0][(Crc ^ *p) & 0xFF] ^ (Crc >> 8);
    return Crc;
}

uint32_t Crc32Of(const void* Data, uint32_t Size)
{
    return Crc32Continue(0xFFFFFFFFu, Data, Size) ^ 0xFFFFFFFFu;
}

// The E8 and E9 bytes among the eight at p (the two differ in the low bit only): those
// become zero bytes and are flagged in their top bit. The lowest flag always marks the first
// of them (a higher one may be wrong).
static inline uint64_t OpcodeFlags(const uint8_t* p)
{
    uint64_t w;
    std::memcpy(&w, p, 8);
    w = (w & 0xFEFEFEFEFEFEFEFEull) ^ 0xE8E8E8E8E8E8E8E8ull;
    return (w - 0x0101010101010101ull) & ~w & 0x8080808080808080ull;
}

static inline uint32_t FirstFlagged(uint64_t Flags)
{
    return static_cast<uint32_t>(__builtin_ctzll(Flags)) / 8;
}

// Steps from offset i over bytes that are neither E8 nor E9, 32 and then 8 at a time while
// whole groups lie below Last. Returns the offset of the first E8 or E9 met, else where the
// groups ended.
static inline uint32_t SkipPlainBytes(const uint8_t* p, uint32_t i, uint32_t Last)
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
static uint32_t ConvertCallTargetsFrom(uint8_t* p, uint32_t i, uint32_t End, bool ToAbsolute)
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
