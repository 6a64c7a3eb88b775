#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <sstream>

#include "storage/crc32.h"
#include "storage_support.h"

TEST(Crc32, CheckValueEmptyAndLazyTable)
{
    // Start from an unbuilt, scrambled table: the first CRC must build it.
    std::memset(Crc32Lookup, 0x5A, sizeof(Crc32Lookup));
    Crc32LookupReady = 0;
    EXPECT_EQ(Crc32Of("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(Crc32LookupReady, 1);
    // And the same once it is built.
    EXPECT_EQ(Crc32Of("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(Crc32Of("", 0), 0u);
    EXPECT_EQ(Crc32Continue(0x12345678u, "x", 0), 0x12345678u);
}

// Values computed by zlib over random data, whole and in pieces.
TEST(Crc32, MatchesZlib)
{
    Bytes data = ReadVector("crc.bin");
    std::istringstream lines(std::string(reinterpret_cast<const char*>(ReadVector("crc.txt").data()),
                                         ReadVector("crc.txt").size()));
    unsigned off, len;
    std::string hex;
    int rows = 0;
    while (lines >> off >> len >> hex) {
        SCOPED_TRACE(std::to_string(off) + "+" + std::to_string(len));
        ASSERT_LE(off + len, data.size());
        uint32_t expected = static_cast<uint32_t>(std::stoul(hex, nullptr, 16));
        EXPECT_EQ(Crc32Of(data.data() + off, len), expected);
        // Piece by piece from all ones, complemented at the end.
        uint32_t crc = 0xFFFFFFFFu;
        for (unsigned done = 0, step = 1; done < len; step = step * 3 + 1) {
            unsigned n = std::min(step, len - done);
            crc = Crc32Continue(crc, data.data() + off + done, n);
            done += n;
        }
        EXPECT_EQ(crc ^ 0xFFFFFFFFu, expected);
        rows++;
    }
    EXPECT_GT(rows, 0) << "crc.txt unreadable";
}

TEST(ConvertCallTargets, Table)
{
    struct Case {
        const char* what;
        Bytes relative;
        Bytes absolute;
    } cases[] = {
        {"two operands", {0xE8, 0, 0, 0, 0, 0xE9, 0x10, 0, 0, 0}, {0xE8, 5, 0, 0, 0, 0xE9, 0x1A, 0, 0, 0}},
        {"-5 becomes 0", {0xE8, 0xFB, 0xFF, 0xFF, 0xFF}, {0xE8, 0, 0, 0, 0}},
        {"operand bytes are not opcodes", {0xE8, 0xE8, 0xE8, 0xE8, 0xE8, 0}, {0xE8, 0xED, 0xE8, 0xE8, 0xE8, 0}},
        {"opcode at Size-5", {0x90, 0xE8, 1, 2, 3, 4}, {0x90, 0xE8, 7, 2, 3, 4}},
        {"opcode at Size-4 left alone", {0, 0x90, 0xE8, 1, 2, 3}, {0, 0x90, 0xE8, 1, 2, 3}},
        {"carry through all four bytes", {0, 0, 0, 0xE9, 0xFF, 0xFF, 0xFF, 0xFF}, {0, 0, 0, 0xE9, 7, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes b = c.relative;
        ConvertCallTargets(b.data(), static_cast<int32_t>(b.size()), true);
        EXPECT_EQ(b, c.absolute);
        ConvertCallTargets(b.data(), static_cast<int32_t>(b.size()), false);
        EXPECT_EQ(b, c.relative);
    }
}

TEST(ConvertCallTargets, ShortOrNegativeSizesChangeNothing)
{
    for (int32_t size : {-100, -1, 0, 1, 2, 3, 4}) {
        SCOPED_TRACE(size);
        Bytes b = {0xE8, 0xE8, 0xE8, 0xE8, 0xE8, 0xE8, 0xE8, 0xE8};
        ConvertCallTargets(b.data(), size, true);
        ConvertCallTargets(b.data(), size, false);
        EXPECT_EQ(b, Bytes(8, 0xE8));
    }
}

TEST(ConvertCallTargets, RoundTripsOnRandomData)
{
    std::mt19937 rng(7);
    for (int round = 0; round < 50; round++) {
        // Many E8/E9 bytes, at every alignment and near the end.
        Bytes b(rng() % 3000 + 1);
        for (uint8_t& x : b)
            x = (rng() % 4 == 0) ? static_cast<uint8_t>(0xE8 + rng() % 2) : static_cast<uint8_t>(rng());
        if (b.size() >= 5)
            b[0] = 0xE8;  // at least one operand changes
        Bytes orig = b;
        bool first = round % 2 == 0;
        ConvertCallTargets(b.data(), static_cast<int32_t>(b.size()), first);
        if (b.size() >= 5) {
            EXPECT_NE(b, orig);
        }
        ConvertCallTargets(b.data(), static_cast<int32_t>(b.size()), !first);
        ASSERT_EQ(b, orig) << "size " << orig.size();
    }
}
