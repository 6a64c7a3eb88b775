#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "storage/crc32.h"
#include "storage_support.h"
#include "support/relaunch.h"

namespace {

// One line of crc.txt: zlib's CRC-32 of Len bytes of crc.bin from Off.
struct CrcRow {
    unsigned Off, Len;
    uint32_t Crc;
};

std::vector<CrcRow> ReadCrcRows()
{
    const Bytes text = ReadVector("crc.txt");
    std::istringstream lines(std::string(text.begin(), text.end()));
    std::vector<CrcRow> rows;
    unsigned off, len;
    std::string hex;
    while (lines >> off >> len >> hex)
        rows.push_back({off, len, static_cast<uint32_t>(std::stoul(hex, nullptr, 16))});
    EXPECT_FALSE(rows.empty()) << "crc.txt unreadable";
    return rows;
}

} // namespace

TEST(Crc32, CheckValuesAndEmptyRuns)
{
    EXPECT_EQ(Crc32Of("123456789", 9), 0xCBF43926u);
    // Long enough for the word-wise steps, which use every table of single bytes.
    EXPECT_EQ(Crc32Of("The quick brown fox jumps over the lazy dog", 43), 0x414FA339u);
    EXPECT_EQ(Crc32Of("", 0), 0u);
    EXPECT_EQ(Crc32Continue(0x12345678u, "x", 0), 0x12345678u);
}

// The first CRCs of a process, asked for by several threads at once: every one of them gets
// zlib's value, whichever thread builds the tables and whenever the others come. Run in a
// fresh copy of this program (DISABLED_FirstCrcs below), since the tables are built once.
TEST(Crc32, FirstCrcsOfAProcessFromSeveralThreads)
{
    RelaunchOptions Options;
    Options.ExeName = "storage_tests_first_crcs.exe";
    Options.Arguments = {"--gtest_also_run_disabled_tests", "--gtest_filter=DISABLED_FirstCrcs.*"};
    EXPECT_EQ(RelaunchSelf(Options), 0) << "the copy's output is above";
}

// What each thread of DISABLED_FirstCrcs saw.
struct FirstCrcThread {
    volatile LONG* Arrived;  // threads at the start line
    LONG Count;              // threads in all
    const uint8_t* Data;
    const CrcRow* Long;   // a run of several two-lane blocks: uses every table
    const CrcRow* Short;  // a run below one block
    uint32_t LongCrc = 0, ShortCrc = 0;
};

DWORD WINAPI ComputeFirstCrcs(void* Parameter)
{
    auto* T = static_cast<FirstCrcThread*>(Parameter);
    // Every thread spins at the start line until all are running, so that they ask for their
    // first CRC at nearly the same moment, while one of them is still building the tables.
    InterlockedIncrement(T->Arrived);
    while (InterlockedCompareExchange(T->Arrived, 0, 0) < T->Count)
        YieldProcessor();
    T->LongCrc = Crc32Of(T->Data + T->Long->Off, T->Long->Len);
    T->ShortCrc = Crc32Of(T->Data + T->Short->Off, T->Short->Len);
    return 0;
}

TEST(DISABLED_FirstCrcs, SeveralThreadsAtOnce)
{
    const Bytes data = ReadVector("crc.bin");
    const std::vector<CrcRow> rows = ReadCrcRows();
    const CrcRow* longRow = nullptr;
    const CrcRow* shortRow = nullptr;
    for (const CrcRow& row : rows) {
        if (row.Len >= 2 * Crc32BlockSize && (!longRow || row.Len > longRow->Len))
            longRow = &row;
        if (row.Len >= 20 && row.Len < Crc32BlockSize && !shortRow)
            shortRow = &row;
    }
    ASSERT_TRUE(longRow && shortRow) << "crc.txt lacks a long or a short run";
    volatile LONG arrived = 0;
    std::vector<FirstCrcThread> threads(8, FirstCrcThread{&arrived, 8, data.data(), longRow, shortRow});
    std::vector<HANDLE> handles;
    for (FirstCrcThread& t : threads) {
        HANDLE h = CreateThread(nullptr, 0, ComputeFirstCrcs, &t, 0, nullptr);
        ASSERT_NE(h, nullptr);
        handles.push_back(h);
    }
    ASSERT_EQ(WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), TRUE, 60000),
              WAIT_OBJECT_0);
    for (HANDLE h : handles)
        CloseHandle(h);
    for (size_t i = 0; i < threads.size(); i++) {
        SCOPED_TRACE("thread " + std::to_string(i));
        EXPECT_EQ(threads[i].LongCrc, longRow->Crc) << longRow->Off << "+" << longRow->Len;
        EXPECT_EQ(threads[i].ShortCrc, shortRow->Crc) << shortRow->Off << "+" << shortRow->Len;
    }
}

// Values computed by zlib over random data, whole and in pieces: every start alignment with
// lengths 0 to 47, lengths around whole blocks of the two-lane steps, and long runs.
TEST(Crc32, MatchesZlib)
{
    const Bytes data = ReadVector("crc.bin");
    for (const CrcRow& row : ReadCrcRows()) {
        SCOPED_TRACE(std::to_string(row.Off) + "+" + std::to_string(row.Len));
        ASSERT_LE(row.Off + row.Len, data.size());
        EXPECT_EQ(Crc32Of(data.data() + row.Off, row.Len), row.Crc);
        // Piece by piece from all ones, complemented at the end.
        uint32_t crc = 0xFFFFFFFFu;
        for (unsigned done = 0, step = 1; done < row.Len; step = step * 3 + 1) {
            unsigned n = std::min(step, row.Len - done);
            crc = Crc32Continue(crc, data.data() + row.Off + done, n);
            done += n;
        }
        EXPECT_EQ(crc ^ 0xFFFFFFFFu, row.Crc);
    }
}

// A run cut anywhere, around the lanes' and blocks' edges above all, and continued from the
// register gives zlib's value: each piece's blocks start from whatever register came before.
TEST(Crc32, ContinuesAcrossAnySplitPoint)
{
    const Bytes data = ReadVector("crc.bin");
    const uint8_t* run = data.data() + 6;  // not on a word boundary
    const unsigned len = 3 * Crc32BlockSize + 17;
    uint32_t expected = 0;
    for (const CrcRow& row : ReadCrcRows())
        if (row.Off == 6 && row.Len == len)
            expected = row.Crc;
    ASSERT_NE(expected, 0u) << "no zlib value for the run";
    std::vector<unsigned> cuts = {0, 1, 15, 16, 17, len - 1, len};
    for (unsigned edge = Crc32LaneSize; edge < len; edge += Crc32LaneSize)
        for (unsigned cut : {edge - 17, edge - 16, edge - 1, edge, edge + 1, edge + 16})
            cuts.push_back(cut);
    for (unsigned first : cuts) {
        for (unsigned second : {first, first + 1, first + Crc32LaneSize, first + Crc32BlockSize - 1}) {
            second = std::min(second, len);
            SCOPED_TRACE("cut at " + std::to_string(first) + " and " + std::to_string(second));
            uint32_t crc = Crc32Continue(0xFFFFFFFFu, run, first);
            crc = Crc32Continue(crc, run + first, second - first);
            crc = Crc32Continue(crc, run + second, len - second);
            EXPECT_EQ(crc ^ 0xFFFFFFFFu, expected);
        }
    }
}
