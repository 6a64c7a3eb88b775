#include <gtest/gtest.h>

#include <algorithm>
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
    // Long enough for the word-wise steps, which use every table.
    std::memset(Crc32Lookup, 0x5A, sizeof(Crc32Lookup));
    Crc32LookupReady = 0;
    EXPECT_EQ(Crc32Of("The quick brown fox jumps over the lazy dog", 43), 0x414FA339u);
    EXPECT_EQ(Crc32Of("", 0), 0u);
    EXPECT_EQ(Crc32Continue(0x12345678u, "x", 0), 0x12345678u);
}

// Values computed by zlib over random data, whole and in pieces: every start alignment with
// lengths 0 to 47, and long runs.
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
        {"opcode at Size-5 behind eight plain bytes", {0, 0, 0, 0, 0, 0, 0, 0, 0xE8, 1, 2, 3, 4},
         {0, 0, 0, 0, 0, 0, 0, 0, 0xE8, 14, 2, 3, 4}},
        {"opcode at Size-4 behind eight plain bytes left alone", {0, 0, 0, 0, 0, 0, 0, 0, 0xE8, 1, 2, 3},
         {0, 0, 0, 0, 0, 0, 0, 0, 0xE8, 1, 2, 3}},
        {"opcode at Size-4 behind sixteen plain bytes left alone",
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xE9, 1, 2, 3},
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xE9, 1, 2, 3}},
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

namespace {

struct CallsVector {
    std::string Name;
    Bytes Relative;   // the program
    Bytes Absolute;   // the setup builder's transform of it
    uint32_t Crc;     // zlib's CRC-32 of the program
};

// The programs that make_vectors.py transformed with the setup builder's own code.
std::vector<CallsVector> ReadCallsVectors()
{
    Bytes index = ReadVector("calls.txt");
    std::istringstream lines(std::string(index.begin(), index.end()));
    std::vector<CallsVector> vectors;
    std::string name, hex;
    while (lines >> name >> hex)
        vectors.push_back({name, ReadVector(name + ".rel"), ReadVector(name + ".abs"),
                           static_cast<uint32_t>(std::stoul(hex, nullptr, 16))});
    EXPECT_EQ(vectors.size(), 4u) << "calls.txt unreadable";
    return vectors;
}

// Runs TCallTargetsCrc over Data, announcing the filled part after pieces of the given sizes
// (cycled; the last piece is cut at the end). Returns the CRC.
uint32_t ConvertInPieces(Bytes& Data, const std::vector<uint32_t>& Pieces)
{
    TCallTargetsCrc Pass(Data.data(), static_cast<uint32_t>(Data.size()));
    uint32_t filled = 0;
    size_t next = 0;
    do {
        filled = std::min<uint32_t>(filled + Pieces[next++ % Pieces.size()], static_cast<uint32_t>(Data.size()));
        Pass.Advance(filled);
    } while (filled < Data.size());
    return Pass.Crc();
}

// Piece patterns: every boundary (1), boundaries at every offset from the opcodes (odd
// sizes, sizes around the 8-byte steps), irregular ones, the whole buffer at once.
const std::vector<std::vector<uint32_t>> PiecePatterns = {
    {1}, {2}, {3}, {4}, {5}, {7}, {8}, {9}, {11}, {12}, {13}, {15}, {16}, {17}, {24}, {31}, {64}, {4096},
    {1, 5, 2, 9, 3, 17, 4, 33}, {13, 1, 1, 8}, {0xFFFFFFu},
};

} // namespace

// The builder's transform undone gives the program back, and the other way round.
TEST(ConvertCallTargets, MatchesTheSetupBuilder)
{
    for (const CallsVector& v : ReadCallsVectors()) {
        SCOPED_TRACE(v.Name);
        Bytes b = v.Absolute;
        ConvertCallTargets(b.data(), static_cast<int32_t>(b.size()), false);
        EXPECT_EQ(b, v.Relative);
        ConvertCallTargets(b.data(), static_cast<int32_t>(b.size()), true);
        EXPECT_EQ(b, v.Absolute);
    }
}

// Converted and checksummed as it fills, the builder's output gives the program and zlib's
// CRC of it, whatever the pieces.
TEST(CallTargetsCrc, GivesTheProgramAndItsCrcForAnyPieces)
{
    for (const CallsVector& v : ReadCallsVectors()) {
        for (const std::vector<uint32_t>& pieces : PiecePatterns) {
            SCOPED_TRACE(v.Name + " pieces from " + std::to_string(pieces[0]));
            Bytes b = v.Absolute;
            EXPECT_EQ(ConvertInPieces(b, pieces), v.Crc);
            ASSERT_EQ(b, v.Relative);
        }
    }
}

// Short and odd sizes, E8/E9 runs and dense opcodes: the same bytes and CRC as the two
// whole-buffer passes.
TEST(CallTargetsCrc, SameAsWholeBufferPassesOnShortAndDenseBuffers)
{
    std::mt19937 rng(11);
    std::vector<Bytes> buffers;
    for (size_t size = 0; size <= 40; size++) {
        buffers.push_back(Bytes(size, 0xE8));
        buffers.push_back(Bytes(size, 0xE9));
        Bytes mixed(size);
        for (uint8_t& x : mixed)
            x = (rng() % 3 == 0) ? static_cast<uint8_t>(rng()) : static_cast<uint8_t>(0xE8 + rng() % 2);
        buffers.push_back(mixed);
        Bytes sparse(size, 0x90);
        if (size > 0)
            sparse[rng() % size] = 0xE8;
        buffers.push_back(sparse);
    }
    for (size_t size : {997u, 4099u}) {
        Bytes b(size);
        for (uint8_t& x : b)
            x = (rng() % 8 == 0) ? static_cast<uint8_t>(0xE8 + rng() % 2) : static_cast<uint8_t>(rng());
        buffers.push_back(b);
    }
    for (const Bytes& original : buffers) {
        Bytes expected = original;
        ConvertCallTargets(expected.data(), static_cast<int32_t>(expected.size()), false);
        const uint32_t expectedCrc = Crc32Of(expected.data(), static_cast<uint32_t>(expected.size()));
        for (const std::vector<uint32_t>& pieces : PiecePatterns) {
            Bytes b = original;
            EXPECT_EQ(ConvertInPieces(b, pieces), expectedCrc) << "size " << original.size();
            ASSERT_EQ(b, expected) << "size " << original.size() << ", pieces from " << pieces[0];
        }
    }
}
