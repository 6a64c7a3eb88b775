/*
 * Tests TFile and TCustomFile's error raising against the Win32 file API: each open, access and
 * share mode, short and exact reads, writes, truncation, 32- and 64-bit positions and the text of
 * EFileError. Two import slots let a test swap the program's CloseHandle or WriteFile for a hook
 * while a ScopedImport lives. The recording hook lists every closed handle, and the half-writing
 * hook forces a short write. ProbeFile overrides OpenHandle so a test can see the handle TFile
 * got, or hand it a null one with a chosen last error. Tests that touch files work inside a fresh
 * TempTree.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "common/errortext.h"
#include "storage/file.h"
#include "storage_support.h"
#include "support/files.h"
#include "support/import_slot.h"

namespace {

// Slots through which ScopedImport replaces the program's imports of CloseHandle and WriteFile;
// the hooks below are installed through them.
LOADER_IMPORT_SLOT_STDCALL(CloseHandleSlot, CloseHandle, 4);
LOADER_IMPORT_SLOT_STDCALL(WriteFileSlot, WriteFile, 20);

// Every CloseHandle of the program while a CloseHandleRecorder lives.
std::vector<HANDLE> ClosedHandles;
// Set by each CloseHandleRecorder from its hook, so the recording hook can still reach the
// system's CloseHandle.
void* RealCloseHandle = nullptr;
// Forwards to the real CloseHandle after recording, so handles are still closed while the hook is
// in place.
BOOL WINAPI RecordingCloseHandle(HANDLE h)
{
    ClosedHandles.push_back(h);
    return reinterpret_cast<BOOL(WINAPI*)(HANDLE)>(RealCloseHandle)(h);
}
// Hook is a member and is built before the constructor body runs, so Original() is valid there;
// clearing the list makes it hold only the closes made during this recorder's life.
struct CloseHandleRecorder {
    CloseHandleRecorder() { ClosedHandles.clear(); RealCloseHandle = Hook.Original(); }
    ScopedImport Hook{CloseHandleSlot, reinterpret_cast<void*>(&RecordingCloseHandle)};
};

// A TFile whose OpenHandle can be replaced and whose handle can be seen.
class ProbeFile : public TFile {
public:
    enum Mode { RealOpen, ReturnNull };
    // The constructor body calls Open itself, so the overridden OpenHandle runs here with FHow,
    // FSeen and FNullError already set; if Open throws, the object is never constructed.
    ProbeFile(const std::string& Name, TFileOpenMode Om, Mode How, HANDLE* Seen, DWORD NullError = 0)
        : FHow(How), FSeen(Seen), FNullError(NullError)
    {
        Open(Name, Om, amReadWrite, smNone);
    }
    HANDLE Handle() const { return FFileHandle; }

protected:
    HANDLE OpenHandle(const std::string& Name, TFileOpenMode Om, TFileAccessMode Am, TFileShareMode Sm) override
    {
        HANDLE h;
        // The last error is set before returning null, so TFile's failure path raises with
        // FNullError as its code; either way the handle is written to FSeen for the test to check.
        if (FHow == ReturnNull) {
            SetLastError(FNullError);
            h = nullptr;
        } else {
            h = TFile::OpenHandle(Name, Om, Am, Sm);
        }
        *FSeen = h;
        return h;
    }

private:
    Mode FHow;
    HANDLE* FSeen;
    DWORD FNullError;
};

}  // namespace

// In both cases the open raises with the code and the system's text, the ProbeFile is never
// constructed, and neither INVALID_HANDLE_VALUE nor null reaches CloseHandle.
TEST(FileCreate, FailedOpenRaisesWithCodeAndClosesNothing)
{
    TempTree dir{"storagetest"};
    struct Case {
        const char* what;
        ProbeFile::Mode how;
        DWORD code;
        HANDLE returned;
    } cases[] = {
        {"missing file", ProbeFile::RealOpen, ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE},
        {"handle 0 from OpenHandle", ProbeFile::ReturnNull, ERROR_PATH_NOT_FOUND, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A value neither case returns, so the later check proves OpenHandle ran and wrote back.
        HANDLE seen = reinterpret_cast<HANDLE>(0x55);
        std::unique_ptr<ProbeFile> f;
        // Made inside the loop so each case starts with an empty list of closed handles.
        CloseHandleRecorder rec;
        try {
            f.reset(new ProbeFile(dir / "missing.bin", omOpenExisting, c.how, &seen, c.code));
            ADD_FAILURE() << "no exception";
        } catch (const EFileError& e) {
            EXPECT_EQ(e.OSErrorCode, c.code);
            // The system's text for the code.
            EXPECT_EQ(e.Message, SystemErrorText(c.code));
        }
        EXPECT_EQ(seen, c.returned);
        EXPECT_EQ(f, nullptr);
        EXPECT_TRUE(ClosedHandles.empty()) << "a failed open closed a handle";
    }
    // The system has a text for code 2; that text is the message.
    EXPECT_FALSE(SystemErrorText(ERROR_FILE_NOT_FOUND).empty());
}

// No close while the file lives; exactly one on destruction, and of the very handle OpenHandle
// returned.
TEST(FileCreate, DestroyClosesTheOwnedHandleOnce)
{
    TempTree dir{"storagetest"};
    HANDLE seen = nullptr;
    HANDLE h;
    {
        CloseHandleRecorder rec;
        {
            ProbeFile f(dir / "new.bin", omCreateAlways, ProbeFile::RealOpen, &seen);
            h = f.Handle();
            EXPECT_EQ(h, seen);
            EXPECT_TRUE(ClosedHandles.empty());
        }
        ASSERT_EQ(ClosedHandles.size(), 1u);
        EXPECT_EQ(ClosedHandles[0], h);
    }
}

// Each open mode, access mode and share mode reaches CreateFileA as its Win32 value.
TEST(FileCreate, ModesBehaveAsTheirWin32Values)
{
    TempTree dir{"storagetest"};
    const Bytes four = {1, 2, 3, 4};
    struct Case {
        const char* what;
        bool exists;
        TFileOpenMode om;
        DWORD error;        // 0: opens
        uint32_t sizeAfter;  // size of the file once open
    } cases[] = {
        {"create always, existing: truncated", true, omCreateAlways, 0, 0},
        {"create always, missing: created", false, omCreateAlways, 0, 0},
        {"create new, existing", true, omCreateNew, ERROR_FILE_EXISTS, 0},
        {"create new, missing", false, omCreateNew, 0, 0},
        {"open existing, existing: kept", true, omOpenExisting, 0, 4},
        {"open existing, missing", false, omOpenExisting, ERROR_FILE_NOT_FOUND, 0},
        {"open always, existing: kept", true, omOpenAlways, 0, 4},
        {"open always, missing: created", false, omOpenAlways, 0, 0},
        {"truncate existing, existing", true, omTruncateExisting, 0, 0},
        {"truncate existing, missing", false, omTruncateExisting, ERROR_FILE_NOT_FOUND, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = dir / ("m" + std::to_string(n++));
        // n was already incremented when path was built, so n - 1 names the same file m0, m1 and
        // so on.
        if (c.exists)
            PutFile(dir, "m" + std::to_string(n - 1), four);
        try {
            TFile f(path, c.om, amReadWrite, smNone);
            // Reached only when the constructor did not throw, so a case that expects an error
            // fails here.
            EXPECT_EQ(c.error, 0u);
            EXPECT_EQ(f.QuerySize().Low32, c.sizeAfter);
            EXPECT_NE(GetFileAttributesA(path.c_str()), INVALID_FILE_ATTRIBUTES);
        } catch (const EFileError& e) {
            EXPECT_EQ(e.OSErrorCode, c.error);
        }
    }

    // Access: a read-only object cannot write or truncate, a write-only one cannot read.
    std::string path = PutFile(dir, "access.bin", four);
    {
        // Both objects share with smReadWrite, so the read-only and write-only opens coexist on
        // the same file.
        TFile r(path, omOpenExisting, amRead, smReadWrite);
        uint8_t b = 0;
        EXPECT_THROW(r.WriteAll(&b, 1), EFileError);
        EXPECT_THROW(r.TruncateAtPosition(), EFileError);
        EXPECT_EQ(r.ReadUpTo(&b, 1), 1u);
        TFile w(path, omOpenExisting, amWrite, smReadWrite);
        try {
            w.ReadUpTo(&b, 1);
            ADD_FAILURE() << "read through a write-only handle";
        } catch (const EFileError& e) {
            EXPECT_EQ(e.OSErrorCode, (uint32_t)ERROR_ACCESS_DENIED);
        }
        w.WriteAll(&b, 1);
    }
    // Share modes: what the first opener allows decides whether a second open succeeds.
    struct Share {
        TFileShareMode first;
        TFileAccessMode second;
        bool opens;
    } shares[] = {
        {smNone, amRead, false},     {smRead, amRead, true},   {smRead, amWrite, false},
        {smWrite, amWrite, true},    {smWrite, amRead, false}, {smReadWrite, amReadWrite, true},
    };
    // The first opener takes amReadWrite, so the second must share read and write; whether it
    // opens depends only on the first's share mode against the second's access, e.g. smRead with
    // amWrite gives a sharing violation.
    for (const Share& s : shares) {
        SCOPED_TRACE(int(s.first) * 10 + int(s.second));
        TFile first(path, omOpenExisting, amReadWrite, s.first);
        try {
            TFile second(path, omOpenExisting, s.second, smReadWrite);
            EXPECT_TRUE(s.opens);
        } catch (const EFileError& e) {
            EXPECT_FALSE(s.opens);
            EXPECT_EQ(e.OSErrorCode, (uint32_t)ERROR_SHARING_VIOLATION);
        }
    }
}

TEST(FileRead, ShortReadsAndExactReads)
{
    TempTree dir{"storagetest"};
    std::string path = PutFile(dir, "ten.bin", Bytes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    TFile f(path, omOpenExisting, amRead, smRead);
    uint8_t buf[16];

    // Zero bytes is a valid exact read and consumes nothing; the four-byte read leaves six of the
    // ten bytes, so ReadUpTo of 16 returns 6.
    f.ReadExact(buf, 0);
    f.ReadExact(buf, 4);
    EXPECT_EQ(buf[3], 3);
    EXPECT_EQ(f.ReadUpTo(buf, 16), 6u);  // fewer left than asked: no error
    EXPECT_EQ(buf[0], 4);
    EXPECT_EQ(f.ReadUpTo(buf, 16), 0u);  // at the end

    f.SeekAbsolute32(7);
    std::memset(buf, 0xEE, sizeof(buf));
    try {
        // From position 7 only three bytes remain, so asking for five raises with code 38 after
        // those three are read into buf.
        f.ReadExact(buf, 5);
        ADD_FAILURE() << "no exception";
    } catch (const EFileError& e) {
        EXPECT_EQ(e.OSErrorCode, 38u);
    }
    // The three bytes that were there were consumed, and delivered.
    EXPECT_EQ(f.QueryPosition().Low32, 10u);
    EXPECT_EQ(buf[0], 7);
    EXPECT_EQ(buf[2], 9);
    EXPECT_THROW(f.ReadExact(buf, 1), EFileError);
}

TEST(FileWrite, WritesSeeksAndTruncates)
{
    TempTree dir{"storagetest"};
    std::string path = dir / "w.bin";
    {
        TFile f(path, omCreateAlways, amReadWrite, smNone);
        const char text[] = "0123456789";
        // A zero-length write leaves the fresh file empty.
        f.WriteAll(text, 0);
        EXPECT_EQ(f.QuerySize().Low32, 0u);
        f.WriteAll(text, 10);
        EXPECT_EQ(f.QueryPosition().Low32, 10u);
        f.SeekAbsolute32(4);
        f.TruncateAtPosition();  // shorter
        EXPECT_EQ(f.QuerySize().Low32, 4u);
        f.SeekAbsolute32(6);
        // Truncating past the end extends the file; the new bytes read back as zeros, as the final
        // content shows.
        f.TruncateAtPosition();  // longer
        EXPECT_EQ(f.QuerySize().Low32, 6u);
        EXPECT_EQ(f.QueryPosition().Low32, 6u);
    }
    EXPECT_EQ(ReadWholeFile(path), (Bytes{'0', '1', '2', '3', 0, 0}));
}

namespace {
DWORD ShortWriteCalls = 0;
void* RealWriteFile = nullptr;
// Writes half of what is asked and says so.
BOOL WINAPI HalfWriteFile(HANDLE h, LPCVOID buf, DWORD n, LPDWORD written, LPOVERLAPPED ov)
{
    ShortWriteCalls++;
    using Fn = BOOL(WINAPI*)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
    // Passes half the count, so the real WriteFile reports fewer bytes written than asked: 8
    // asked, 4 written.
    return reinterpret_cast<Fn>(RealWriteFile)(h, buf, n / 2, written, ov);
}
}  // namespace

TEST(FileWrite, ShortWriteRaises29AndDoesNotRetry)
{
    TempTree dir{"storagetest"};
    std::string path = dir / "short.bin";
    {
        TFile f(path, omCreateAlways, amWrite, smNone);
        ShortWriteCalls = 0;
        // Installed after the file is opened and removed at the end of this block, before the file
        // is closed.
        ScopedImport hook(WriteFileSlot, reinterpret_cast<void*>(&HalfWriteFile));
        RealWriteFile = hook.Original();
        try {
            f.WriteAll("abcdefgh", 8);
            ADD_FAILURE() << "no exception";
        } catch (const EFileError& e) {
            // One short write is enough to raise; the call count shows WriteAll does not try again
            // for the remaining four bytes.
            EXPECT_EQ(e.OSErrorCode, 29u);
        }
        EXPECT_EQ(ShortWriteCalls, 1u);
    }
    EXPECT_EQ(ReadWholeFile(path), (Bytes{'a', 'b', 'c', 'd'}));
}

TEST(FilePosition, UnsignedAndLargePositions)
{
    TempTree dir{"storagetest"};
    std::string path = dir / "sparse.bin";
    TFile f(path, omCreateAlways, amReadWrite, smNone);

    // 0x80000000 is a position 2 GiB from the start, not a negative distance.
    f.SeekAbsolute32(0x80000000u);
    TQWordRec p = f.QueryPosition();
    EXPECT_EQ(p.Low32, 0x80000000u);
    EXPECT_EQ(p.High32, 0u);

    // A file of 0xFFFFFFFF bytes: the low half 0xFFFFFFFF with last error 0 is a real size
    // and position, whatever the last error was before the call.
    f.SeekAbsolute32(0xFFFFFFFFu);
    f.TruncateAtPosition();
    // The stale error would make 0xFFFFFFFF look like a failure if TFile trusted the last error
    // without clearing it first.
    SetLastError(ERROR_ACCESS_DENIED);
    TQWordRec size = f.QuerySize();
    EXPECT_EQ(size.Low32, 0xFFFFFFFFu);
    EXPECT_EQ(size.High32, 0u);
    SetLastError(ERROR_ACCESS_DENIED);
    f.SeekAbsolute32(0xFFFFFFFFu);
    SetLastError(ERROR_ACCESS_DENIED);
    p = f.QueryPosition();
    EXPECT_EQ(p.Low32, 0xFFFFFFFFu);
    EXPECT_EQ(p.High32, 0u);

    // Beyond 4 GiB through the high half.
    f.SeekAbsolute(TQWordRec{5, 1});
    p = f.QueryPosition();
    EXPECT_EQ(p.Low32, 5u);
    EXPECT_EQ(p.High32, 1u);

    // A position that is negative as a 64-bit distance fails with the system's code.
    try {
        // A high half of 0x80000000 makes the 64-bit distance negative, so the system refuses the
        // move.
        f.SeekAbsolute(TQWordRec{0, 0x80000000u});
        ADD_FAILURE() << "no exception";
    } catch (const EFileError& e) {
        EXPECT_EQ(e.OSErrorCode, (uint32_t)ERROR_NEGATIVE_SEEK);
    }
    // Shrinks the nearly 4 GiB sparse file back to empty before the test ends.
    f.SeekAbsolute32(0);
    f.TruncateAtPosition();
}

// Codes without a system text fall back to the numbered text, with the code printed as a signed
// 32-bit number: 0xDEADBEEF becomes 3735928559 - 4294967296 = -559038737.
TEST(FileError, MessageIsSystemTextElseNumberedText)
{
    struct Case {
        uint32_t code;
        const char* expected;  // nullptr: the system's text
    } cases[] = {
        {ERROR_FILE_NOT_FOUND, nullptr},
        {ERROR_ACCESS_DENIED, nullptr},
        // "文件 I/O 错误 %d" (file I/O error %d), the code as a signed number
        {0x1FFFFFF0u, "\xCE\xC4\xBC\xFE I/O \xB4\xED\xCE\xF3 536870896"},
        {0x80000000u, "\xCE\xC4\xBC\xFE I/O \xB4\xED\xCE\xF3 -2147483648"},
        {0xDEADBEEFu, "\xCE\xC4\xBC\xFE I/O \xB4\xED\xCE\xF3 -559038737"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        try {
            TCustomFile::RaiseFileError(c.code);
        } catch (const EFileError& e) {
            EXPECT_EQ(e.OSErrorCode, c.code);
            if (c.expected) {
                // Confirms the system really has no text for the code, so the fallback is what is
                // being checked.
                EXPECT_EQ(SystemErrorText(c.code), "");
                EXPECT_EQ(e.Message, c.expected);
            } else {
                EXPECT_FALSE(e.Message.empty());
                EXPECT_EQ(e.Message, SystemErrorText(c.code));
            }
            // what() gives the same text as Message.
            EXPECT_STREQ(e.what(), e.Message.c_str());
        }
    }
    SetLastError(ERROR_PATH_NOT_FOUND);
    try {
        // Takes its code from the thread's last error, here ERROR_PATH_NOT_FOUND.
        TCustomFile::RaiseLastFileError();
    } catch (const EFileError& e) {
        EXPECT_EQ(e.OSErrorCode, (uint32_t)ERROR_PATH_NOT_FOUND);
    }
}
