#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>

#include "storage/calltargets.h"
#include "storage_support.h"

namespace {

// The CRC-32 bit by bit, with no table: an oracle apart from the code under test.
uint32_t BitwiseCrc32(const Bytes& Data)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (uint8_t b : Data) {
        crc ^= b;
        for (int bit = 0; bit < 8; bit++)
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return crc ^ 0xFFFFFFFFu;
}

} // namespace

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
    EXPECT_EQ(vectors.size(), 5u) << "calls.txt unreadable";
    return vectors;
}

// Runs TCallTargetsCrc over Data as the extraction does: a buffer of Data's size whose bytes
// are all Unfilled at first receives Data piece by piece (sizes from Pieces, cycled; the last
// piece is cut at the end), announced after each piece. Data becomes the buffer; returns the
// CRC.
uint32_t ConvertInPieces(Bytes& Data, const std::vector<uint32_t>& Pieces, uint8_t Unfilled)
{
    Bytes buffer(Data.size(), Unfilled);
    TCallTargetsCrc Pass(buffer.data(), static_cast<uint32_t>(buffer.size()));
    uint32_t filled = 0;
    size_t next = 0;
    do {
        const uint32_t from = filled;
        filled = std::min<uint32_t>(filled + Pieces[next++ % Pieces.size()], static_cast<uint32_t>(Data.size()));
        std::copy(Data.begin() + from, Data.begin() + filled, buffer.begin() + from);
        Pass.Advance(filled);
    } while (filled < Data.size());
    Data = buffer;
    return Pass.Crc();
}

// What the buffer holds beyond the filled part: zeros as in fresh memory, or opcodes that the
// scan must not take before their bytes are there.
const uint8_t UnfilledBytes[] = {0x00, 0xE8};

// Piece patterns: every boundary (1), boundaries at every offset from the opcodes (odd
// sizes, sizes around the 8- and 32-byte steps), pieces around the CRC's blocks, irregular
// ones, the whole buffer at once.
const std::vector<std::vector<uint32_t>> PiecePatterns = {
    {1}, {2}, {3}, {4}, {5}, {7}, {8}, {9}, {11}, {12}, {13}, {15}, {16}, {17}, {24}, {31}, {32}, {33}, {64},
    {4095}, {4096}, {4097}, {8192}, {6000, 100}, {1, 5, 2, 9, 3, 17, 4, 33}, {13, 1, 1, 8}, {0xFFFFFFu},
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
// CRC of it, whatever the pieces and whatever the buffer held before.
TEST(CallTargetsCrc, GivesTheProgramAndItsCrcForAnyPieces)
{
    for (const CallsVector& v : ReadCallsVectors()) {
        for (const std::vector<uint32_t>& pieces : PiecePatterns) {
            for (uint8_t unfilled : UnfilledBytes) {
                SCOPED_TRACE(v.Name + " pieces from " + std::to_string(pieces[0]) + ", unfilled " +
                             std::to_string(unfilled));
                Bytes b = v.Absolute;
                EXPECT_EQ(ConvertInPieces(b, pieces, unfilled), v.Crc);
                ASSERT_EQ(b, v.Relative);
            }
        }
    }
}

// Short and odd sizes, E8/E9 runs, dense opcodes and buffers of several CRC blocks: the same
// bytes as the whole-buffer conversion, and their CRC.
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
    for (size_t size : {997u, 4099u, 3 * 4096u + 29}) {
        Bytes b(size);
        for (uint8_t& x : b)
            x = (rng() % 8 == 0) ? static_cast<uint8_t>(0xE8 + rng() % 2) : static_cast<uint8_t>(rng());
        buffers.push_back(b);
    }
    for (const Bytes& original : buffers) {
        Bytes expected = original;
        ConvertCallTargets(expected.data(), static_cast<int32_t>(expected.size()), false);
        const uint32_t expectedCrc = BitwiseCrc32(expected);
        for (const std::vector<uint32_t>& pieces : PiecePatterns) {
            for (uint8_t unfilled : UnfilledBytes) {
                Bytes b = original;
                EXPECT_EQ(ConvertInPieces(b, pieces, unfilled), expectedCrc) << "size " << original.size();
                ASSERT_EQ(b, expected) << "size " << original.size() << ", pieces from " << pieces[0]
                                       << ", unfilled " << int(unfilled);
            }
        }
    }
}
