// CRC-32 (reflected polynomial 0xEDB88320, the value zlib computes) and the reversible
// rewrite of the operands behind E8/E9 bytes.
#pragma once

#include <windows.h>
#include <cstdint>

// Built on the first CRC; Crc32LookupReady becomes 1 (by an interlocked exchange) only once
// the whole table is there.
extern uint32_t Crc32Lookup[256];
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
