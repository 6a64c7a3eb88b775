/*
 * Orders and increments 64-bit values kept as two unsigned 32-bit halves, high half first.
 */
#include "common/qword.h"

int32_t CompareUInt64(const TQWordRec& A, const TQWordRec& B)
{
    if (A.High32 != B.High32)
        return A.High32 > B.High32 ? 1 : -1;
    if (A.Low32 != B.Low32)
        return A.Low32 > B.Low32 ? 1 : -1;
    return 0;
}

void AddToUInt64(TQWordRec& X, uint32_t N)
{
    const uint32_t Old = X.Low32;
    X.Low32 = Old + N;
    // A wrapped sum is smaller than the old low half: 0xFFFFFFFF + 2 gives 1, so one carries.
    if (X.Low32 < Old)
        ++X.High32;
}
