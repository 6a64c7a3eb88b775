#include "storage/crc32.h"

#include <windows.h>
#include <cstring>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the CRC reads little-endian words");

namespace {

// The tables, built by the first CRC of the process. Lookup[0] is the byte-at-a-time table;
// table k gives the effect of a byte followed by k zero bytes, so that sixteen bytes take one
// step. LaneShift[k][b] is the register that b << 8k becomes over Crc32LaneSize zero bytes:
// it carries the first lane's register over the second lane.
uint32_t Lookup[16][256];
uint32_t LaneShift[4][256];

// Whether the tables are there. The one thread whose interlocked compare-exchange moves it
// from Unbuilt to Building builds them (that exchange only decides who builds) and then
// publishes them by a release store of Ready. A thread whose acquire load reads Ready
// synchronises with that store and so sees every table write that came before it: the tables
// whole. That is all the release store and the acquire loads promise, and all the CRC needs.
// Atomic operations rather than the system's one-time initialisation, which old Windows
// versions lack.
enum : LONG { TablesUnbuilt, TablesBuilding, TablesReady };
volatile LONG TablesState = TablesUnbuilt;

// Four little-endian words, the first already combined with the register: the register after them.
inline uint32_t Crc32Step16(const uint32_t (&T)[16][256], uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
    return T[15][a & 0xFF] ^ T[14][(a >> 8) & 0xFF] ^ T[13][(a >> 16) & 0xFF] ^ T[12][a >> 24] ^
           T[11][b & 0xFF] ^ T[10][(b >> 8) & 0xFF] ^ T[9][(b >> 16) & 0xFF] ^ T[8][b >> 24] ^
           T[7][c & 0xFF] ^ T[6][(c >> 8) & 0xFF] ^ T[5][(c >> 16) & 0xFF] ^ T[4][c >> 24] ^
           T[3][d & 0xFF] ^ T[2][(d >> 8) & 0xFF] ^ T[1][(d >> 16) & 0xFF] ^ T[0][d >> 24];
}

inline uint32_t LoadWord(const uint8_t* p)
{
    uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
}

// The register Crc after the sixteen bytes at p.
inline uint32_t Crc32Step16At(const uint32_t (&T)[16][256], uint32_t Crc, const uint8_t* p)
{
    return Crc32Step16(T, LoadWord(p) ^ Crc, LoadWord(p + 4), LoadWord(p + 8), LoadWord(p + 12));
}

void BuildTables()
{
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t v = i;
        for (int bit = 0; bit < 8; bit++)
            v = (v & 1) ? (v >> 1) ^ 0xEDB88320u : v >> 1;
        Lookup[0][i] = v;
    }
    for (uint32_t i = 0; i < 256; i++)
        for (int k = 1; k < 16; k++)
            Lookup[k][i] = (Lookup[k - 1][i] >> 8) ^ Lookup[0][Lookup[k - 1][i] & 0xFF];
    // The register after a run of zero bytes is linear in the register before it: carry each
    // single bit over the lane, then make every entry the sum of its bits' results.
    uint32_t bitShift[32];
    for (int bit = 0; bit < 32; bit++) {
        uint32_t v = 1u << bit;
        for (uint32_t n = 0; n < Crc32LaneSize; n += 16)
            v = Crc32Step16(Lookup, v, 0, 0, 0);
        bitShift[bit] = v;
    }
    for (int k = 0; k < 4; k++) {
        LaneShift[k][0] = 0;
        for (uint32_t b = 1; b < 256; b++)
            LaneShift[k][b] = LaneShift[k][b & (b - 1)] ^ bitShift[8 * k + __builtin_ctz(b)];
    }
}

// Builds the tables, or waits until the thread that builds them has published them.
__attribute__((noinline)) void MakeTablesReady()
{
    if (InterlockedCompareExchange(&TablesState, TablesBuilding, TablesUnbuilt) == TablesUnbuilt) {
        BuildTables();
        __atomic_store_n(&TablesState, TablesReady, __ATOMIC_RELEASE);
        return;
    }
    while (__atomic_load_n(&TablesState, __ATOMIC_ACQUIRE) != TablesReady)
        Sleep(1);
}

} // namespace

uint32_t Crc32Continue(uint32_t Crc, const void* Data, uint32_t Size)
{
    if (__atomic_load_n(&TablesState, __ATOMIC_ACQUIRE) != TablesReady)
        MakeTablesReady();
    const uint32_t(&T)[16][256] = Lookup;
    const uint8_t* p = static_cast<const uint8_t*>(Data);
    // Whole blocks: the first lane runs on from Crc, the second from 0 over the next
    // Crc32LaneSize bytes; the register over both is the first carried over the second lane
    // (LaneShift) combined with the second.
    for (; Size >= Crc32BlockSize; Size -= Crc32BlockSize, p += Crc32BlockSize) {
        uint32_t first = Crc, second = 0;
        for (const uint8_t* q = p; q != p + Crc32LaneSize; q += 16) {
            first = Crc32Step16At(T, first, q);
            second = Crc32Step16At(T, second, q + Crc32LaneSize);
        }
        const uint32_t(&S)[4][256] = LaneShift;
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
