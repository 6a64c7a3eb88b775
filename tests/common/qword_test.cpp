/*
 * Checks the 64-bit helpers built on two 32-bit halves. CompareUInt64 orders records by High32
 * first and Low32 second, comparing both without sign, and AddToUInt64 adds a 32-bit value,
 * carrying into High32 and wrapping past the top. TQWordRec is also checked to have the same bytes
 * as a little-endian uint64_t, with Low32 first.
 */
#include "common/qword.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(CompareUInt64, HighHalvesDecideAndHalvesCompareUnsigned)
{
    // The 0x80000000 rows tell unsigned from signed comparison: read as signed, 0x80000000 would
    // sort below 1, not above it.
    struct {
        TQWordRec A, B;
        int32_t Result;
    } const Cases[] = {
        {{0xFFFFFFFF, 0}, {0, 1}, -1},
        {{0, 1}, {0xFFFFFFFF, 0}, 1},
        {{0x80000000, 0}, {1, 0}, 1},
        {{1, 0}, {0x80000000, 0}, -1},
        {{0, 0x80000000}, {0xFFFFFFFF, 0x7FFFFFFF}, 1},
        {{5, 7}, {5, 7}, 0},
        {{0, 0}, {0, 0}, 0},
        {{0xFFFFFFFF, 0xFFFFFFFF}, {0xFFFFFFFF, 0xFFFFFFFF}, 0},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(testing::Message() << std::hex << Case.A.High32 << ":" << Case.A.Low32
                                        << " vs " << Case.B.High32 << ":" << Case.B.Low32);
        EXPECT_EQ(CompareUInt64(Case.A, Case.B), Case.Result);
    }
}

TEST(AddToUInt64, CarriesIntoTheHighHalfAndWraps)
{
    struct {
        TQWordRec X;
        uint32_t N;
        TQWordRec Sum;
    } const Cases[] = {
        {{0xFFFFFFFF, 0}, 1, {0, 1}},
        {{0xFFFFFFFF, 0xFFFFFFFF}, 1, {0, 0}},
        {{0x12345678, 9}, 0, {0x12345678, 9}},
        {{0x80000000, 3}, 0x80000000, {0, 4}},
        {{0xFFFFFFFE, 0}, 0xFFFFFFFF, {0xFFFFFFFD, 1}},
        {{1, 2}, 3, {4, 2}},
    };
    // Worked case: {0x80000000, 3} plus 0x80000000 makes Low32 exactly 2^32, which wraps to 0 and
    // carries one, so High32 becomes 4.
    for (const auto& Case : Cases) {
        TQWordRec X = Case.X;
        AddToUInt64(X, Case.N);
        EXPECT_EQ(X.Low32, Case.Sum.Low32);
        EXPECT_EQ(X.High32, Case.Sum.High32);
    }
}

TEST(TQWordRec, LaidOutLikeALittleEndianUInt64)
{
    static_assert(sizeof(TQWordRec) == 8, "two 32-bit halves");
    const uint64_t Value = 0x0123456789ABCDEFull;
    TQWordRec Rec;
    // On a little-endian machine the low bytes 0x89ABCDEF come first in memory and land in the
    // first field.
    memcpy(&Rec, &Value, sizeof(Rec));
    EXPECT_EQ(Rec.Low32, 0x89ABCDEFu);
    EXPECT_EQ(Rec.High32, 0x01234567u);
}

} // namespace
