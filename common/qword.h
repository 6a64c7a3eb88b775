// 64-bit unsigned values held as two 32-bit halves.
#pragma once

#include <cstdint>

// An unsigned 64-bit position or size: Low32 then High32 (laid out like a little-endian
// 64-bit integer).
struct TQWordRec {
    uint32_t Low32;
    uint32_t High32;
};

// 1 when A > B, -1 when A < B, 0 when equal (unsigned).
int32_t CompareUInt64(const TQWordRec& A, const TQWordRec& B);

// X := X + N, wrapping beyond 64 bits without notice.
void AddToUInt64(TQWordRec& X, uint32_t N);
