#include <gtest/gtest.h>

#include <cstring>

#include "storage/blockreader.h"
#include "storage/lzma.h"
#include "storage_support.h"
#include "support/files.h"

namespace {

// "压缩块已损坏" (compressed block is damaged)
const char* const BlockDamaged = "\xD1\xB9\xCB\xF5\xBF\xE9\xD2\xD1\xCB\xF0\xBB\xB5";

// A block vector copied into a scratch file (so it can be changed) and opened.
struct BlockFile {
    explicit BlockFile(const std::string& Vector, const Bytes& Prefix = Bytes())
    {
        Bytes data = Prefix;
        Bytes v = ReadVector(Vector);
        data.insert(data.end(), v.begin(), v.end());
        Path = PutFile(Dir, "block.bin", data);
        File.reset(new TFile(Path, omOpenExisting, amReadWrite, smReadWrite));
        File->SeekAbsolute32(static_cast<uint32_t>(Prefix.size()));
    }
    uint32_t Pos() { return File->QueryPosition().Low32; }
    TempTree Dir{"storagetest"};
    std::string Path;
    std::unique_ptr<TFile> File;
};

// Any decompressor class for stored blocks: it must never be constructed.
std::unique_ptr<TCustomDecompressor> NoDecompressor(TDecompressorInputFunc)
{
    ADD_FAILURE() << "decompressor constructed for a stored block";
    return nullptr;
}

template <class F>
void ExpectBlockDamaged(F&& Action)
{
    try {
        Action();
        ADD_FAILURE() << "no exception";
    } catch (const ECompressDataError& e) {
        EXPECT_EQ(e.Message, BlockDamaged);
    }
}

}  // namespace

TEST(BlockReader, AbcExample)
{
    // The Python-written block is the 16 bytes of the example, byte for byte.
    EXPECT_EQ(ReadVector("abc.blk"), (Bytes{0x0D, 0x2B, 0x02, 0x74, 7, 0, 0, 0, 0, 0xC2, 0x41, 0x24, 0x35,
                                           'a', 'b', 'c'}));
    const Bytes prefix = {9, 9, 9};  // the block need not start at 0
    {
        BlockFile f("abc.blk", prefix);
        {
            TCompressedBlockReader r(*f.File, NoDecompressor);
            char buf[4] = {};
            r.ReadExact(buf, 3);
            EXPECT_EQ(std::string(buf, 3), "abc");
        }
        EXPECT_EQ(f.Pos(), 3u + 16u);
    }
    {
        BlockFile f("abc.blk", prefix);
        TCompressedBlockReader r(*f.File, NoDecompressor);
        char buf[4] = {};
        r.ReadExact(buf, 1);
        r.ReadExact(buf + 1, 2);
        EXPECT_EQ(std::string(buf, 3), "abc");
        char b4[4] = {};
        BlockFile g("abc.blk");
        TCompressedBlockReader r4(*g.File, NoDecompressor);
        ExpectBlockDamaged([&] { r4.ReadExact(b4, 4); });
        EXPECT_EQ(std::string(b4, 3), "abc");  // copied before the exception
    }
}

// Stored and compressed contents read in pieces that cross chunk boundaries give the
// same bytes as one read.
TEST(BlockReader, PiecesAcrossChunks)
{
    struct Case {
        const char* block;
        const char* content;
        TDecompressorClass cls;
    } cases[] = {
        {"stored10000.blk", "stored10000.raw", NoDecompressor},
        {"stored4097.blk", "stored4097.raw", NoDecompressor},
        {"compressed.blk", "mixed.raw", CreateLZMADecompressor},
        {"compressed_flag2.blk", "ring4k.raw", CreateLZMADecompressor},  // IsCompressed 2
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.block);
        Bytes expected = ReadVector(c.content);
        for (int32_t step : {0, 1, 7, 4095, 4097, 10001}) {
            SCOPED_TRACE(step);
            BlockFile f(c.block);
            uint32_t end = static_cast<uint32_t>(ReadVector(c.block).size());
            {
                TCompressedBlockReader r(*f.File, c.cls);
                Bytes got(expected.size());
                if (step == 0) {
                    r.ReadExact(got.data(), static_cast<int32_t>(got.size()));
                } else {
                    for (size_t done = 0; done < got.size();) {
                        int32_t n = static_cast<int32_t>(std::min<size_t>(step, got.size() - done));
                        r.ReadExact(got.data() + done, n);
                        done += n;
                    }
                }
                ASSERT_EQ(got, expected);
                r.ReadExact(got.data(), 0);
            }
            EXPECT_EQ(f.Pos(), end);
        }
    }
}

TEST(BlockReader, EmptyBlock)
{
    BlockFile f("empty.blk");
    {
        TCompressedBlockReader r(*f.File, NoDecompressor);
        uint8_t b = 0;
        r.ReadExact(&b, 0);
        EXPECT_EQ(r.ReadStored(&b, 1), 0);
        ExpectBlockDamaged([&] { r.ReadExact(&b, 1); });
    }
    EXPECT_EQ(f.Pos(), 9u);
}

TEST(BlockReader, ReadStoredCounts)
{
    BlockFile f("abc.blk");
    TCompressedBlockReader r(*f.File, NoDecompressor);
    char buf[8] = {};
    EXPECT_EQ(r.ReadStored(buf, 0), 0);
    EXPECT_EQ(r.ReadStored(buf, -5), 0);
    EXPECT_EQ(f.Pos(), 9u);  // no chunk loaded
    EXPECT_EQ(r.ReadStored(buf, 8), 3);
    EXPECT_EQ(r.ReadStored(buf, 8), 0);
    ExpectBlockDamaged([&] { r.ReadExact(buf, -1); });
}

// A header that fails: the reader is never made, and the file stays where the header
// reads left it.
TEST(BlockReader, DamagedHeaders)
{
    struct Case {
        const char* block;
        uint32_t posAfter;
    } cases[] = {
        {"header_only8.blk", 8},    // the file ends inside the header: not a file error
        {"bad_header_crc.blk", 9},  // HeaderCRC does not match
        {"size_past_end.blk", 9},   // the block would end one byte past the end of the file
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.block);
        BlockFile f(c.block);
        ExpectBlockDamaged([&] { TCompressedBlockReader r(*f.File, CreateLZMADecompressor); });
        EXPECT_EQ(f.Pos(), c.posAfter);
    }
}

// Damage found while reading chunks; later reads fail the same way, and the release still
// leaves the file at the block's end.
TEST(BlockReader, DamagedChunks)
{
    struct Case {
        const char* block;
        TDecompressorClass cls;
        int32_t goodBytes;  // readable before the damage
        const char* content;
    } cases[] = {
        {"size4104.blk", NoDecompressor, 4096, "stored4097.raw"},
        {"bad_chunk2.blk", NoDecompressor, 4096, "stored10000.raw"},
        // The chunk's error reaches the caller through the decompressor unchanged.
        {"bad_chunk2_compressed.blk", CreateLZMADecompressor, 0, "mixed.raw"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.block);
        BlockFile f(c.block);
        uint32_t end = static_cast<uint32_t>(ReadVector(c.block).size());
        Bytes expected = ReadVector(c.content);
        {
            TCompressedBlockReader r(*f.File, c.cls);
            Bytes got(expected.size());
            if (c.goodBytes > 0) {
                r.ReadExact(got.data(), c.goodBytes);
                EXPECT_TRUE(std::equal(got.begin(), got.begin() + c.goodBytes, expected.begin()));
            }
            ExpectBlockDamaged([&] { r.ReadExact(got.data(), 1000); });
            // The damage sticks: every later read raises again and hands out none of the
            // damaged chunk's bytes.
            for (int32_t count : {1000, 1, 4096}) {
                SCOPED_TRACE(count);
                Bytes later(static_cast<size_t>(count), 0xEE);
                ExpectBlockDamaged([&] { r.ReadExact(later.data(), count); });
                EXPECT_EQ(later, Bytes(static_cast<size_t>(count), 0xEE));
            }
        }
        EXPECT_EQ(f.Pos(), end);
    }
}

// A block size of 0x80000000 or more passes the header check when the file is that large,
// then the first chunk load refuses it.
TEST(BlockReader, BlockSizeFromTwoGiB)
{
    BlockFile f("huge_header.blk");
    f.File->SeekAbsolute32(9 + 0x80000000u);
    f.File->TruncateAtPosition();
    f.File->SeekAbsolute32(0);
    {
        TCompressedBlockReader r(*f.File, NoDecompressor);
        uint8_t b;
        ExpectBlockDamaged([&] { r.ReadExact(&b, 1); });
        EXPECT_EQ(f.Pos(), 9u);
    }
    EXPECT_EQ(f.Pos(), 9u + 0x80000000u);
    f.File->SeekAbsolute32(0);
    f.File->TruncateAtPosition();
}

// The file shrinks after the header was accepted: the chunk read is a file error 38.
TEST(BlockReader, FileEndingInsideAChunk)
{
    BlockFile f("stored10000.blk");
    TCompressedBlockReader r(*f.File, NoDecompressor);
    f.File->SeekAbsolute32(9 + 4100 + 100);
    f.File->TruncateAtPosition();
    f.File->SeekAbsolute32(9);
    Bytes got(10000);
    r.ReadExact(got.data(), 4096);
    try {
        r.ReadExact(got.data(), 1);
        ADD_FAILURE() << "no exception";
    } catch (const EFileError& e) {
        EXPECT_EQ(e.OSErrorCode, 38u);
    }
}

TEST(BlockReader, NextBlockAfterPartialRead)
{
    BlockFile f("sequence.blk");
    Bytes ring = ReadVector("ring4k.raw");
    Bytes got(5000);
    {
        TCompressedBlockReader r(*f.File, NoDecompressor);
        r.ReadExact(got.data(), 5000);  // part of the first block
    }
    {
        TCompressedBlockReader r(*f.File, CreateLZMADecompressor);
        got.resize(ring.size());
        r.ReadExact(got.data(), 100);  // the decompressor reads ahead; the release skips the rest
        EXPECT_TRUE(std::equal(got.begin(), got.begin() + 100, ring.begin()));
    }
    EXPECT_EQ(f.Pos(), ReadVector("sequence.blk").size());
}

namespace {
// A file whose seeks fail on request.
class FailingSeekFile : public TFile {
public:
    using TFile::TFile;
    void SeekAbsolute(const TQWordRec& Position) override
    {
        if (FailSeeks)
            RaiseFileError(ERROR_SEEK);
        TFile::SeekAbsolute(Position);
    }
    bool FailSeeks = false;
};
}  // namespace

// A failing skip at the release raises its file error, unless another exception is
// already on its way out: then that one arrives.
TEST(BlockReader, FailingSkipAtRelease)
{
    TempTree dir{"storagetest"};
    std::string path = PutFile(dir, "abc.blk", ReadVector("abc.blk"));
    FailingSeekFile f(path, omOpenExisting, amRead, smRead);
    bool raised = false;
    try {
        TCompressedBlockReader r(f, NoDecompressor);
        f.FailSeeks = true;
    } catch (const EFileError& e) {
        raised = true;
        EXPECT_EQ(e.OSErrorCode, (uint32_t)ERROR_SEEK);
    }
    EXPECT_TRUE(raised);
    f.FailSeeks = false;
    f.SeekAbsolute32(0);
    try {
        TCompressedBlockReader r(f, NoDecompressor);
        f.FailSeeks = true;
        char buf[4];
        r.ReadExact(buf, 4);
        ADD_FAILURE() << "no exception";
    } catch (const ECompressDataError& e) {
        EXPECT_EQ(e.Message, BlockDamaged);
    }
}
