// Temporary names, the work directory and the deletion with retries.
#include <gtest/gtest.h>

#include <windows.h>
#include <string>
#include <vector>

#include "common/exceptions.h"
#include "loader/messages.h"
#include "loader/state.h"
#include "loader/workdir.h"
#include "support/files.h"
#include "support/import_slot.h"
#include "support/scoped_environment.h"

namespace {

// Five digits 0-9 then A-V (31), one per 5 bits of the low 25 bits. 0x2000000 wraps to 00000.
// 0x108421 has 1 in each 5-bit group, giving 11111.
TEST(TemporaryNames, EncodeBase32Name)
{
    const struct {
        uint32_t Number;
        const char* Digits;
    } Cases[] = {
        {0, "00000"},         {1, "00001"},           {31, "0000V"},       {32, "00010"},
        {0x1FFFFFF, "VVVVV"}, {0x2000000, "00000"},   {0xFFFFFFFF, "VVVVV"}, {0x108421, "11111"},
    };
    for (const auto& C : Cases)
        EXPECT_EQ(EncodeBase32Name(C.Number), C.Digits) << C.Number;
}

// The seed steps as seed * 134775813 + 1 modulo 2^32. The result is (seed * range) >> 32, which
// for a range of 2^25 is the seed's top 25 bits, seed >> 7.
TEST(TemporaryNames, RandomBelowTakesTheHighHalfOfTheProduct)
{
    RandomSeed = 0;
    EXPECT_EQ(RandomBelow(0x2000000), 0u);             // seed becomes 1
    EXPECT_EQ(RandomSeed, 1u);
    EXPECT_EQ(RandomBelow(0x2000000), (134775814ull * 0x2000000) >> 32);
    RandomSeed = 0xFFFFFFFF;
    const uint32_t Next = 0xFFFFFFFFu * 134775813u + 1u;
    EXPECT_EQ(RandomBelow(0x2000000), Next >> 7);       // the new seed's top 25 bits
    EXPECT_EQ(RandomSeed, Next);
}

// Newton's step doubles the correct low bits of the inverse. An odd number is its own inverse
// modulo 8, so 3 bits grow through 6, 12, 24 and 48 and cover 32 bits. Seed = (target - 1) *
// inverse makes the next seed exactly 0xFFFFFF80.
TEST(TemporaryNames, FirstNameTriedFollowsTheRandomStart)
{
    // A seed that makes the start 0x1FFFFFF, so that the first name tried wraps to 00000:
    // the next seed must be 0xFFFFFF80 (its top 25 bits all set).
    uint32_t Inverse = 134775813u; // multiplicative inverse modulo 2^32 by Newton's iteration
    for (int I = 0; I < 5; ++I)
        Inverse *= 2u - 134775813u * Inverse;
    const uint32_t Seed = (0xFFFFFF80u - 1u) * Inverse;
    RandomSeed = Seed;
    std::vector<std::string> Tried;
    // The callback answers whether a name is taken. It reports the first two as taken, so the
    // third, qv-00002, is returned.
    const std::string Name = PickUniqueNameUsing(
        [&](const std::string& N) { Tried.push_back(N); return Tried.size() < 3; }, "C:\\dir\\", ".tmp");
    ASSERT_EQ(Tried.size(), 3u);
    EXPECT_EQ(Tried[0], "C:\\dir\\qv-00000.tmp");
    EXPECT_EQ(Tried[1], "C:\\dir\\qv-00001.tmp");
    EXPECT_EQ(Name, Tried[2]);
}

TEST(TemporaryNames, SeparatorIsAddedOnlyWhenMissing)
{
    for (const char* Dir : {"C:\\dir", "C:\\dir\\", "C:/dir/"}) {
        const std::string Name = PickUniqueNameUsing([](const std::string&) { return false; }, Dir, ".x");
        const std::string D(Dir);
        const std::string Expected = (D.back() == '\\' || D.back() == '/') ? D : D + "\\";
        EXPECT_EQ(Name.substr(0, Expected.size()), Expected);
        // Directory with separator, then "qv-" (3), five digits (5) and ".x" (2).
        EXPECT_EQ(Name.size(), Expected.size() + 3 + 5 + 2);
    }
}

TEST(TemporaryNames, EveryNameTakenRaisesMessage69)
{
    LoaderMessages[MsgNoUniqueName] = "full: %1";
    RandomSeed = 12345;
    uint32_t Tests = 0;
    try {
        PickUniqueNameUsing([&](const std::string&) { ++Tests; return true; }, "C:\\dir\\\\", ".tmp");
        ADD_FAILURE() << "a name was returned";
    } catch (const Exception& E) {
        EXPECT_EQ(E.Message, "full: C:\\dir");
    }
    EXPECT_EQ(Tests, 0x1FFFFFFu);
    // Cleared so later tests see the message table as they found it.
    LoaderMessages[MsgNoUniqueName].clear();
}

TEST(WorkDirectory, CreatedUnderTmpAndEmptyTakenNames)
{
    const TempTree Tree{"wd"};
    const std::string& Root = Tree.Path();
    std::string Dir;
    {
        // Scoped so that TMP is restored before the checks run.
        ScopedEnvironmentVariable Tmp("TMP", Root.c_str());
        SeedRandomFromClock();
        Dir = CreateWorkDirectory();
    }

    ASSERT_EQ(Dir.rfind(Root + "\\qv-", 0), 0u) << Dir;
    // Root, separator (1), "qv-" (3), five digits (5) and ".tmp" (4).
    EXPECT_EQ(Dir.size(), Root.size() + 1 + 3 + 5 + 4);
    EXPECT_EQ(Dir.substr(Dir.size() - 4), ".tmp");
    const DWORD Attributes = GetFileAttributesA(Dir.c_str());
    EXPECT_NE(Attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(Attributes & FILE_ATTRIBUTE_DIRECTORY);
    RemoveDirectoryA(Dir.c_str());
}

// The message is built from two templates. Its start must be the first template with the attempted
// name. The '|' after ".tmp" can only come from the MsgStepFailedWithCode template, which shows
// that the step-failed text was joined in.
TEST(WorkDirectory, CreationFailureGivesMessage96With47)
{
    LoaderMessages[MsgCannotCreateDirectory] = "cannot create %1";
    LoaderMessages[MsgStepFailedWithCode] = "%1|%2|%3";
    const TempTree Top{"wd"};
    const std::string Deep = MakeDeepDirectory(Top.Path(), 253);
    ASSERT_TRUE(PathExists(Deep)) << Deep;
    std::string Message;
    try {
        // TMP is set inside the try, so it is restored when the exception unwinds.
        ScopedEnvironmentVariable Tmp("TMP", Deep.c_str());
        CreateWorkDirectory();
    } catch (const Exception& E) {
        Message = E.Message;
    }
    EXPECT_EQ(Message.rfind("cannot create " + Deep + "\\qv-", 0), 0u) << Message;
    EXPECT_NE(Message.find(".tmp|"), std::string::npos) << Message;
    LoaderMessages[MsgCannotCreateDirectory].clear();
    LoaderMessages[MsgStepFailedWithCode].clear();
}

// The deletion's tries and waits, recorded: DeleteFileA is counted (and can be made to fail
// with a chosen error before it is really called), Sleep only noted.
LOADER_IMPORT_SLOT_STDCALL(DeleteFileSlot, DeleteFileA, 4);
LOADER_IMPORT_SLOT_STDCALL(SleepSlot, Sleep, 4);
// Filled in SetUp from the installed hook, so that CountingDeleteFileA can still delete for real.
decltype(&DeleteFileA) RealDeleteFileA = nullptr;
int DeleteTries = 0;
int FailingTries = 0;      // this many tries fail with FailingError before the real call
DWORD FailingError = 0;
std::vector<DWORD> Waits;

// Counts every call. The first FailingTries calls fail with FailingError as the last error and
// never reach the file system.
BOOL WINAPI CountingDeleteFileA(LPCSTR Name)
{
    if (++DeleteTries <= FailingTries) {
        SetLastError(FailingError);
        return FALSE;
    }
    return RealDeleteFileA(Name);
}

// Records the wait instead of sleeping, so thirteen tries do not take 50 + 11 * 250 = 2800 ms.
VOID WINAPI NotingSleep(DWORD Milliseconds)
{
    Waits.push_back(Milliseconds);
}

class DeletionRetries : public ::testing::Test {
protected:
    void SetUp() override
    {
        RealDeleteFileA = reinterpret_cast<decltype(&DeleteFileA)>(DeleteHook.Original());
        DeleteTries = FailingTries = 0;
        FailingError = 0;
        Waits.clear();
    }
    const TempTree Tree{"wd"}; // made before the hooks and removed after them
    const std::string& Dir = Tree.Path();
    ScopedImport DeleteHook{DeleteFileSlot, reinterpret_cast<void*>(&CountingDeleteFileA)};
    ScopedImport SleepHook{SleepSlot, reinterpret_cast<void*>(&NotingSleep)};
};

// Thirteen tries make twelve waits: 50 after the first try, 250 after each later one, and none
// after the last.
const std::vector<DWORD> WaitsOfThirteenTries = {50, 250, 250, 250, 250, 250, 250, 250, 250, 250, 250, 250};

TEST_F(DeletionRetries, ThirteenTriesWithTheirWaitsForALockedFile)
{
    const std::string File = Dir + "\\locked.tmp";
    // Share mode 0 keeps the file open exclusively, so every real delete fails.
    HANDLE Held = CreateFileA(File.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(Held, INVALID_HANDLE_VALUE);
    DeleteWithRetries(false, File, 13, 50, 250);
    EXPECT_EQ(DeleteTries, 13);
    EXPECT_EQ(Waits, WaitsOfThirteenTries);
    // After its tries run out, the deletion gives up without throwing and leaves the file.
    EXPECT_TRUE(PathExists(File));
    CloseHandle(Held);

    // Released, the file goes at the first try.
    DeleteTries = 0;
    Waits.clear();
    DeleteWithRetries(false, File, 13, 50, 250);
    EXPECT_EQ(DeleteTries, 1);
    EXPECT_TRUE(Waits.empty());
    EXPECT_FALSE(PathExists(File));
}

// The extracted program is deleted with the same thirteen tries and waits; with an empty
// ProgramPath no delete is made.
TEST_F(DeletionRetries, CleanUpTriesTheProgramThirteenTimes)
{
    ProgramPath = Dir + "\\locked.tmp";
    HANDLE Held = CreateFileA(ProgramPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(Held, INVALID_HANDLE_VALUE);
    DeleteExtractedProgram();
    CloseHandle(Held);
    // Cleanup goes around the hook, so it does not add to DeleteTries.
    RealDeleteFileA(ProgramPath.c_str());
    ProgramPath.clear();
    EXPECT_EQ(DeleteTries, 13);
    EXPECT_EQ(Waits, WaitsOfThirteenTries);

    DeleteTries = 0;
    DeleteExtractedProgram(); // no program path: nothing to do
    EXPECT_EQ(DeleteTries, 0);
}

// Not-found errors and a missing file end after one try with no wait. Other errors are retried, a
// count of zero or less makes no call, and a single try never waits.
TEST_F(DeletionRetries, StopsAtSuccessOrAMissingFileAndPathRetriesOtherErrors)
{
    const struct {
        const char* What;
        bool Missing;       // the file is not there at all
        int Failing;
        DWORD Error;
        int32_t Tries;
        int Made;
        std::vector<DWORD> Waits;
    } Cases[] = {
        {"missing file", true, 0, 0, 13, 1, {}},
        {"file not found", false, 1, ERROR_FILE_NOT_FOUND, 13, 1, {}},
        {"path not found", false, 1, ERROR_PATH_NOT_FOUND, 13, 1, {}},
        {"access denied twice, then deleted", false, 2, ERROR_ACCESS_DENIED, 13, 3, {50, 250}},
        {"sharing violation once, then deleted", false, 1, ERROR_SHARING_VIOLATION, 13, 2, {50}},
        {"always denied", false, 100, ERROR_ACCESS_DENIED, 13, 13, WaitsOfThirteenTries},
        {"no tries", false, 0, 0, 0, 0, {}},
        {"negative tries", false, 0, 0, -1, 0, {}},
        {"one try", false, 100, ERROR_ACCESS_DENIED, 1, 1, {}},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.What);
        const std::string File = Dir + "\\file.tmp";
        WriteFileBytes(File, "x");
        DeleteTries = 0;
        Waits.clear();
        FailingTries = Case.Failing;
        FailingError = Case.Error;
        DeleteWithRetries(false, Case.Missing ? Dir + "\\missing.tmp" : File, Case.Tries, 50, 250);
        EXPECT_EQ(DeleteTries, Case.Made);
        EXPECT_EQ(Waits, Case.Waits);
        // The file stays if another name was deleted or if the hook failed every try made. For
        // example, "file not found" makes 1 try, all faked, and the file stays; "access denied
        // twice" makes 3 tries against 2 failures, and the file goes.
        EXPECT_EQ(PathExists(File), Case.Missing || Case.Made <= Case.Failing);
        // Removed with the real call, so the next case starts from a fresh file and zero counts.
        RealDeleteFileA(File.c_str());
    }
}

} // namespace
