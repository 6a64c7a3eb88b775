// Extraction of the setup program, in process against the loader's state, on loader files
// made by the test setup builder: the written file is complete and verified, or empty.
#include <gtest/gtest.h>

#include <windows.h>

#include "common/exceptions.h"
#include "loader/extract.h"
#include "loader/heldfiles.h"
#include "loader/messages.h"
#include "loader/offsettable.h"
#include "loader/programhold.h"
#include "loader/state.h"
#include "storage/crc32.h"
#include "support/build_paths.h"
#include "support/files.h"
#include "support/import_slot.h"

namespace {

// The C runtime's memcpy, watched: copies that pass a null pointer are counted (even one of
// 0 bytes is undefined behaviour).
LOADER_IMPORT_SLOT_CDECL(MemcpySlot, memcpy);
using TMemcpy = void* (*)(void*, const void*, size_t);
TMemcpy RealMemcpy = nullptr;
int Copies = 0;
int NullCopies = 0;

void* WatchedMemcpy(void* Target, const void* Source, size_t Size)
{
    ++Copies;
    if (Target == nullptr || Source == nullptr) {
        ++NullCopies;
        return Target;
    }
    return RealMemcpy(Target, Source, Size);
}

class Extraction : public ::testing::Test {
protected:
    void TearDown() override
    {
        LoaderFile.reset();
        ProgramFile.reset();
        ReleaseHeldProgram();
        if (WorkDirectoryHandle != nullptr) {
            CloseHandle(WorkDirectoryHandle);
            WorkDirectoryHandle = nullptr;
        }
        ProgramPath.clear();
        OffsetTable = nullptr;
        ClearMessageTable();
    }

    // Opens a fixture as the loader's own file and takes its offset table from it.
    void OpenFixture(const std::string& Name)
    {
        const std::string Bytes = ReadFileBytes(FixturePath(Name));
        const std::string Json = ReadFileBytes(FixtureDir() + "\\" + Name + ".json");
        const size_t At = Json.find("\"table_pos\":");
        ASSERT_NE(At, std::string::npos);
        const size_t Pos = std::stoul(Json.substr(At + 12));
        ASSERT_LE(Pos + sizeof Table, Bytes.size());
        std::memcpy(&Table, Bytes.data() + Pos, sizeof Table);
        OffsetTable = &Table;
        LoaderFile.reset(new TFile(FixturePath(Name), omOpenExisting, amRead, smRead));
        ProgramPath = Dir / "program.tmp";
    }

    TempTree Dir{"extract"};
    TPayloadOffsetTable Table{};
};

TEST_F(Extraction, WritesTheProgramAndClosesTheOwnFile)
{
    OpenFixture("noquestion");
    ExtractSetupProgram();
    EXPECT_EQ(LoaderFile, nullptr);
    EXPECT_EQ(ProgramFile, nullptr);
    EXPECT_EQ(ReadFileBytes(ProgramPath), ReadFileBytes(BuildPath("tools/standin.exe")));
    // Closed: the file can be opened without sharing.
    HANDLE File = CreateFileA(ProgramPath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(File, INVALID_HANDLE_VALUE);
    CloseHandle(File);
}

// In a held work directory the program is written, and checked again, through the handle that
// holds it, whatever the path the loader built for it says by then (here it names another
// directory, as after a swap of the folders above); from its second check on, the program is
// named by the path of the file that was checked.
TEST_F(Extraction, ProgramGoesIntoTheHeldDirectoryWhateverItsPathSays)
{
    OpenFixture("noquestion");
    const std::string Genuine = Dir / "genuine";
    const std::string Elsewhere = Dir.MakeDirectory("elsewhere");
    DWORD Code = 0;
    WorkDirectoryHandle = CreateHeldDirectory(Genuine, nullptr, Code);
    ASSERT_NE(WorkDirectoryHandle, nullptr) << "code " << Code;
    ProgramPath = Elsewhere + "\\qv-00001.tmp";
    ExtractSetupProgram();
    EXPECT_EQ(DirectoryEntries(Elsewhere), std::vector<std::string>()) << "the program was written by its path";
    EXPECT_EQ(ReadFileBytes(Genuine + "\\qv-00001.tmp"), ReadFileBytes(BuildPath("tools/standin.exe")));
    HoldVerifiedProgram();
    EXPECT_EQ(ProgramPath, Genuine + "\\qv-00001.tmp");
    ReleaseHeldProgram();
    EXPECT_TRUE(DeleteFileA(ProgramPath.c_str())) << "error " << GetLastError();
}

// Programs whose call operands lie across every boundary the extraction may cut the program
// at, tiny and empty ones: the file is the whole program, and its CRC-32 (which the builder
// took with zlib) was checked.
TEST_F(Extraction, WritesEveryProgramWhole)
{
    for (const char* Fixture : {"prog_calls", "prog_tiny", "prog_empty"}) {
        SCOPED_TRACE(Fixture);
        OpenFixture(Fixture);
        ExtractSetupProgram();
        const std::string Written = ReadFileBytes(ProgramPath);
        EXPECT_EQ(Written.size(), Table.ProgramSize);
        EXPECT_EQ(Crc32Of(Written.data(), static_cast<uint32_t>(Written.size())), Table.ProgramCrc);
        DeleteFileA(ProgramPath.c_str());
    }
}

TEST_F(Extraction, FailedCheckLeavesAnEmptyFileNeverAPartialOne)
{
    for (const char* Fixture : {"prog_badcrc", "prog_short", "prog_chunkcrc", "prog_lzma_cut", "prog_empty_cut"}) {
        SCOPED_TRACE(Fixture);
        OpenFixture(Fixture);
        try {
            ExtractSetupProgram();
            ADD_FAILURE() << "extracted";
        } catch (const Exception& E) {
            EXPECT_EQ(E.Message, BuiltinCorruptText);
        }
        EXPECT_NE(LoaderFile, nullptr);        // the own file stays open for the clean-up
        EXPECT_EQ(ProgramFile, nullptr);
        EXPECT_TRUE(PathExists(ProgramPath));
        EXPECT_EQ(ReadFileBytes(ProgramPath), "");
        DeleteFileA(ProgramPath.c_str());
    }
}

TEST_F(Extraction, CorruptTextOfTheLanguageWhenItHasOne)
{
    LoaderMessages[MsgSetupCorrupt] = "damaged %1";
    OpenFixture("prog_badcrc");
    try {
        ExtractSetupProgram();
        ADD_FAILURE() << "extracted";
    } catch (const Exception& E) {
        EXPECT_EQ(E.Message, "damaged %1");
    }
}

TEST_F(Extraction, ProgramFileThatCannotBeCreatedGivesMessage96With97)
{
    LoaderMessages[MsgCannotCreateTempFile] = "cannot write %1";
    LoaderMessages[MsgStepFailedWithCode] = "[%1] [%2]";
    OpenFixture("noquestion");
    ProgramPath = Dir / "missing\\program.tmp";
    try {
        ExtractSetupProgram();
        ADD_FAILURE() << "extracted";
    } catch (const Exception& E) {
        EXPECT_EQ(E.Message, "[cannot write %1] [3]");
    }
    EXPECT_NE(LoaderFile, nullptr);
}

TEST_F(Extraction, EmptyProgramGivesAnEmptyFileWithoutNullCopies)
{
    ScopedImport Watch(MemcpySlot, reinterpret_cast<void*>(&WatchedMemcpy));
    RealMemcpy = reinterpret_cast<TMemcpy>(Watch.Original());
    // Precondition: the watch sees the extraction's copies.
    Copies = NullCopies = 0;
    OpenFixture("noquestion");
    ExtractSetupProgram();
    ASSERT_GT(Copies, 0) << "the extraction's copies do not go through the watched memcpy";
    EXPECT_EQ(NullCopies, 0);

    Copies = NullCopies = 0;
    OpenFixture("prog_empty");
    ASSERT_EQ(Table.ProgramSize, 0u);
    ExtractSetupProgram();
    EXPECT_EQ(NullCopies, 0);
    EXPECT_EQ(LoaderFile, nullptr);
    EXPECT_EQ(ProgramFile, nullptr);
    EXPECT_TRUE(PathExists(ProgramPath));
    EXPECT_EQ(ReadFileBytes(ProgramPath), "");
}

} // namespace
