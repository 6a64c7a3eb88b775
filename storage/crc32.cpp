#include "storage/crc32.h"

#include <cstring>

uint32_t Crc32Lookup[256];
volatile LONG Crc32LookupReady = 0;

void InitCrc32Lookup()
{
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t v = i;
        for (int bit = 0; bit < 8; bit++)
            v = (v & 1) ? (v >> 1) ^ 0xEDB88320u : v >> 1;
        Crc32Lookup[i] = v;
    }
}

uint32_t Crc32Continue(uint32_t Crc, const void* Data, uint32_t Size)
{
    if (Crc32LookupReady == 0) {
        InitCrc32Lookup();
        InterlockedExchange(&Crc32LookupReady, 1);
    }
    const uint8_t* p = static_cast<const uint8_t*>(Data);
    for (uint32_t i = 0; i < Size; i++)
        Crc = Crc32Lookup[(Crc ^ p[i]) & 0xFF] ^ (Crc >> 8);
    return Crc;
}

uint32_t Crc32Of(const void* Data, uint32_t Size)
{
    return Crc32Continue(0xFFFFFFFFu, Data, Size) ^ 0xFFFFFFFFu;
}

void ConvertCallTargets(void* Data, int32_t Size, bool ToAbsolute)
{
    if (Size < 5)
        return;
    uint8_t* p = static_cast<uint8_t*>(Data);
    int32_t i = 0;
    while (i < Size - 4) {
        if (p[i] == 0xE8 || p[i] == 0xE9) {
            i += 5;
            uint32_t word;
            std::memcpy(&word, p + i - 4, 4);  // unaligned little-endian operand
            word = ToAbsolute ? word + static_cast<uint32_t>(i) : word - static_cast<uint32_t>(i);
            std::memcpy(p + i - 4, &word, 4);
        } else {
            i++;
        }
    }
}
