// CRC-32 (reflected polynomial 0xEDB88320, the value zlib computes).
#pragma once

#include <cstdint>

// Long runs are checksummed in blocks of two lanes of Crc32LaneSize bytes each: two
// independent registers stepped side by side, so that the processor overlaps their chains of
// dependent table lookups. Runs of whole blocks take the fastest road.
constexpr uint32_t Crc32LaneSize = 2048;
constexpr uint32_t Crc32BlockSize = 2 * Crc32LaneSize;

// The CRC-32 of Size bytes at Data.
uint32_t Crc32Of(const void* Data, uint32_t Size);
// Runs the CRC register from Crc over Size bytes, without inversion at either end.
uint32_t Crc32Continue(uint32_t Crc, const void* Data, uint32_t Size);
