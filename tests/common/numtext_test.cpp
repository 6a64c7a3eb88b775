// Numbers as text, byte for byte as the C library's formatting prints them.
#include "common/numtext.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>

namespace {

// Each value is compared with snprintf's "%d". The set includes INT32_MIN, whose magnitude does
// not fit in int32_t, so negating it and printing the result would not give these bytes.
TEST(DecimalText, SameAsPrintfD)
{
    const int32_t Values[] = {0, 1, -1, 9, 10, -10, 99, 100, 55808, 919840, 1000000000,
                              INT32_MAX, INT32_MIN, INT32_MIN + 1, -559038737};
    for (const int32_t Value : Values) {
        char Expected[32];
        std::snprintf(Expected, sizeof Expected, "%d", Value);
        EXPECT_EQ(DecimalText(Value), Expected);
    }
    EXPECT_EQ(DecimalText(INT32_MIN), "-2147483648");
    EXPECT_EQ(DecimalText(static_cast<int32_t>(0xFFFFFFFFu)), "-1");
}

// The second argument is a minimum digit count and the third picks upper-case digits. Width 1
// matches "%X" and width 8 matches "%08lX", and longer values are not cut: 0xABCDEF with width 1
// gives "ABCDEF".
TEST(HexText, SameAsPrintfX)
{
    const uint32_t Values[] = {0, 1, 9, 0xA, 0xF, 0x10, 0x3C2, 0xABCDEF, 0x7FFFFFFF, 0x80000000,
                               0xC0000005, 0xFFFFFFFF, 0x0000F00D};
    for (const uint32_t Value : Values) {
        char Plain[32], Padded[32];
        std::snprintf(Plain, sizeof Plain, "%X", Value);
        std::snprintf(Padded, sizeof Padded, "%08lX", static_cast<unsigned long>(Value));
        EXPECT_EQ(HexText(Value, 1, true), Plain);
        EXPECT_EQ(HexText(Value, 8, true), Padded);
    }
    EXPECT_EQ(HexText(0x3C2, 1, true), "3C2");
    EXPECT_EQ(HexText(0, 1, true), "0");
    EXPECT_EQ(HexText(0xC0000005, 8, true), "C0000005");
    EXPECT_EQ(HexText(5, 8, true), "00000005");
}

TEST(HexText, SameAsPrintfPForPointers)
{
    const uintptr_t Values[] = {0, 1, 0x401ABC, 0xDEADBEEF, UINTPTR_MAX,
                                static_cast<uintptr_t>(0x7FFE0000u)};
    for (const uintptr_t Value : Values) {
        char Expected[32];
        std::snprintf(Expected, sizeof Expected, "%p", reinterpret_cast<void*>(Value));
        // Two digits per pointer byte in lower case match "%p" as this C library prints it: zero
        // padded and without a "0x" prefix.
        EXPECT_EQ(HexText(Value, 2 * sizeof(void*), false), Expected);
    }
    EXPECT_EQ(HexText(0x401ABC, 8, false), "00401abc");
    EXPECT_EQ(HexText(0x401ABC, 16, false), "0000000000401abc");
    // The value parameter holds 64 bits, since UINT64_MAX comes back as sixteen digits.
    EXPECT_EQ(HexText(UINT64_MAX, 16, false), "ffffffffffffffff");
}

} // namespace
