// What the user meets before anything is extracted: the check of the loader's own file, the
// reading of the setup data, the language, the refusal of Win32s and the start-up question.
#include "e2e/e2e_support.h"

#include <cstdio>

#include "common/errortext.h"
#include "support/build_paths.h"
#include "support/files.h"
#include "support/loader_run.h"
#include "support/relaunch.h"

namespace {

class OwnFile : public LoaderTest {};

// A damaged loader file ends with one error box and exit code 1, before any language is
// loaded: the box has the system's default caption and nothing reaches the temporary root.
void ExpectRefused(const LoaderResult& Result, const std::string& Text)
{
    ExpectExitCode(Result, 1u);
    ASSERT_EQ(Result.Boxes.size(), 1u) << Describe(Result);
    EXPECT_EQ(Result.Boxes[0].Text, Text);
    EXPECT_TRUE(Result.Boxes[0].CaptionIsDefault) << Result.Boxes[0].Caption;
    EXPECT_EQ(BoxIconName(Result.Boxes[0].Icon), std::string(BoxIconName(BoxIcon::Error)));
}

TEST_F(OwnFile, DamagedFilesAreRefusedWithTheBuiltinText)
{
    const char* const Fixtures[] = {
        "short",            // one byte shorter than PayloadSize
        "rc43", "rc45",     // offset-table resource of 43 and 45 bytes
        "ident_changed",    // an Identifier byte changed, TableCrc left as it was
        "badtablecrc",      // TableCrc wrong
        "version2",         // FormatVersion 2 with a matching TableCrc
        "sig_case",         // the signature differs in the case of one letter
        "sig_nul",          // the signature differs in one of its NUL bytes
        "block1_headercrc", // setup-data block: header CRC
        "block1_beyond_eof",// setup-data block reaching past the end of the file
        "block1_chunkcrc",  // setup-data block: chunk CRC
        "block1_lzma_cut",  // setup-data block: LZMA stream cut short
        "block1_cut_in_header",
        "block1_cut_in_entry",
        "text_2g",          // a text length of 2^31
        "langcount_huge",   // 2^26 language entries announced
    };
    for (const char* Fixture : Fixtures) {
        SCOPED_TRACE(Fixture);
        DeleteFileA(LogPath.c_str());
        const LoaderResult Result = Run(FixturePath(Fixture));
        ExpectRefused(Result, BuiltinCorruptBoxText());
        EXPECT_FALSE(PathExists(LogPath));
        ExpectRootEmpty();
    }
}

TEST_F(OwnFile, IntactVariantsPass)
{
    const char* const Fixtures[] = {
        "exact",             // exactly PayloadSize bytes
        "longer",            // bytes behind PayloadSize
        "ident_changed_crc", // Identifier changed, TableCrc recomputed: only the CRC counts
        "block1_stored",     // setup data stored without compression
        "nolanguages",       // no language entry at all
    };
    for (const char* Fixture : Fixtures) {
        SCOPED_TRACE(Fixture);
        DeleteFileA(LogPath.c_str());
        Script = "exit:9";
        const LoaderResult Result = Run(FixturePath(Fixture), "/SP-");
        ExpectProgramExit(Result, Log(), 9u);
        ExpectNoBox(Result);
        ExpectRootEmpty();
    }
}

TEST_F(OwnFile, SignatureCutByTheEndOfTheFileIsAFileError)
{
    const LoaderResult Result = Run(FixturePath("sig_near_end"));
    ExpectRefused(Result, FileErrorBoxText(38));
    ExpectRootEmpty();
}

// The marks near the end of the programs of the fixtures own_genuine and own_forged (each
// followed by four bytes that give both programs the same CRC-32), as the stand-in's
// "tailself:20" logs them.
const std::string GenuineMark = "47454e55494e452d50524f4752414d21"; // "GENUINE-PROGRAM!"
const std::string ForgedMark = "464f524745442d2d50524f4752414d21";  // "FORGED--PROGRAM!"

// The loader's own file is the file its image was mapped from, whatever its name leads to by
// the time it opens it. Another file put under its name after the start (here while the loader
// is still suspended) is refused as an own file that cannot be opened: one box, exit code 1,
// nothing made, nothing started; so it is where the system reports the 9x family to the loader
// (a setting the user's own programs can write), as long as the system can compare. That file
// is a sound forgery: the same offset table and setup data, a program of the same size and
// CRC-32, which it runs when started as itself. The genuine file runs through every other name
// of it: linked again under its name while suspended, a hard link, its short name.
TEST_F(OwnFile, AnotherFileUnderItsNameIsNotItsOwn)
{
    const std::string Genuine = ReadFileBytes(FixturePath("own_genuine"));
    const std::string Forged = ReadFileBytes(FixturePath("own_forged"));
    const uint32_t TablePos = FixtureLayout("own_genuine", "table_pos");
    ASSERT_EQ(FixtureLayout("own_forged", "table_pos"), TablePos);
    ASSERT_EQ(Genuine.substr(TablePos, 44), Forged.substr(TablePos, 44)) << "the two files carry other tables";
    ASSERT_EQ(Genuine.size(), Forged.size());
    ASSERT_NE(Genuine, Forged);

    Script = "tailself:20;exit:5";
    const struct {
        const char* What;
        const char* Name;
        const char* Version;    // what the system reports to the loader ("" Wine's default)
        bool Forged;            // the forgery copied under the name, else the genuine file linked
    } Swaps[] = {
        {"another file under its name", "qvownswap.exe", "", true},
        {"another file under its name, the 9x family reported", "qvownswap98.exe", "win98", true},
        {"the same file linked again under its name", "qvownlink.exe", "", false},
    };
    for (const auto& S : Swaps) {
        SCOPED_TRACE(S.What);
        DeleteFileA(LogPath.c_str());
        ProgramCopy Loader(FixturePath("own_genuine"), Scratch.Path(), S.Name, S.Version);
        ASSERT_TRUE(Loader.Made());
        const std::string Renamed = Loader.Path() + ".renamed";
        DWORD SwapError = ERROR_GEN_FAILURE;
        LoaderRun Swap = MakeRun(Loader.Path());
        Swap.WhileSuspended = [&](DWORD) {
            const bool Swapped = MoveFileA(Loader.Path().c_str(), Renamed.c_str()) &&
                                 (S.Forged ? CopyFileA(FixturePath("own_forged").c_str(), Loader.Path().c_str(), FALSE)
                                           : CreateHardLinkA(Loader.Path().c_str(), Renamed.c_str(), nullptr));
            SwapError = Swapped ? 0 : GetLastError();
        };
        const LoaderResult Result = RunLoader(Swap);
        ASSERT_EQ(SwapError, 0u) << "the file could not be swapped";
        if (S.Forged) {
            ExpectRefused(Result, FileErrorBoxText(1006));
            EXPECT_FALSE(PathExists(LogPath)) << "a program ran: " << ReadFileBytes(LogPath);
        } else {
            const StandinLog Log = this->Log();
            ExpectProgramExit(Result, Log, 5u);
            ExpectNoBox(Result);
            EXPECT_EQ(Log.Get("self_tail").substr(0, GenuineMark.size()), GenuineMark) << "another program ran";
        }
        ExpectRootEmpty();
        DeleteFileA(Renamed.c_str());
    }

    const std::string Exe = Scratch / "own-setup-file.exe";
    const std::string Link = Scratch / "own-setup-link.exe";
    WriteFileBytes(Exe, Genuine);
    ASSERT_TRUE(CreateHardLinkA(Link.c_str(), Exe.c_str(), nullptr)) << "error " << GetLastError();
    const std::string Short = ShortPathOf(Exe);
    if (Short == Exe)
        std::printf("note: this volume gives the loader file no short name: started by its long name\n");
    const struct {
        const char* What;
        std::string Exe;
        const std::string& Mark;
    } Cases[] = {
        {"the other file started as itself", FixturePath("own_forged"), ForgedMark},
        {"the genuine file through a hard link", Link, GenuineMark},
        {"the genuine file by its short name", Short, GenuineMark},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.What);
        DeleteFileA(LogPath.c_str());
        const LoaderResult Result = RunLoader(MakeRun(C.Exe));
        const StandinLog Log = this->Log();
        ExpectProgramExit(Result, Log, 5u);
        ExpectNoBox(Result);
        EXPECT_EQ(Log.Get("self_tail").substr(0, C.Mark.size()), C.Mark) << "another program ran";
        ExpectRootEmpty();
    }
}

// Only the system's word that the file opened is the image's makes it the own file; where no
// view of it can be made, or the NT family lacks the comparison, the open fails in the same way.
TEST_F(OwnFile, TakenOnlyWhenTheSystemFindsItTheImagesFile)
{
    const struct {
        const char* What;
        EnvironmentVariables Answers;
        const char* Code;   // the open fails with it, else the program runs
    } Cases[] = {
        {"the system finds another file", {{"QV_SAME_FILE", "different"}}, "1006"},
        {"no view of the file can be made", {{"QV_SAME_FILE", "noview"}}, "8"},
        {"the system cannot compare", {{"QV_HIDE_PROCEDURE", "NtAreMappedFilesTheSame"}}, "127"},
        {"the system's own answer", {}, nullptr},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.What);
        DeleteFileA(LogPath.c_str());
        Script = "exit:4";
        const LoaderResult Result = RunLoader(MakeRun(FixturePath("hooks_basic"), C.Answers));
        if (C.Code == nullptr) {
            ExpectProgramExit(Result, Log(), 4u);
            ExpectNoBox(Result);
        } else {
            ExpectRefused(Result, FileErrorBoxText(static_cast<uint32_t>(std::stoul(C.Code))));
            EXPECT_FALSE(PathExists(LogPath)) << "the program ran: " << ReadFileBytes(LogPath);
        }
        ExpectRootEmpty();
    }
}

class Startup : public LoaderTest {};

TEST_F(Startup, QuestionAnsweredYesRunsTheProgram)
{
    Script = "exit:0";
    const LoaderResult Result = Run(FixturePath("basic"), "", {IDYES});
    ExpectProgramExit(Result, Log(), 0u);
    ExpectOneBox(Result, En::Question("Qivo Test Product"), En::QuestionCaption, BoxIcon::Question);
    EXPECT_TRUE(Result.Boxes[0].HasYes && Result.Boxes[0].HasNo);
    EXPECT_TRUE(Log().Has("cmdline"));
    ExpectRootEmpty();
}

TEST_F(Startup, QuestionAnsweredNoStopsWithExitCode2)
{
    // A copy of its own, so that no other test's loader holds the file open.
    ProgramCopy Copy(FixturePath("basic"), Scratch.Path(), "basic_no.exe");
    const LoaderResult Result = Run(Copy.Path(), "", {IDNO});
    ExpectExitCode(Result, 2u);
    ExpectOneBox(Result, En::Question("Qivo Test Product"), En::QuestionCaption, BoxIcon::Question);
    EXPECT_FALSE(PathExists(LogPath));
    ExpectRootEmpty();
    // The loader's own file is closed: it can be opened for writing without sharing again.
    HANDLE File = CreateFileA(Copy.Path().c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(File, INVALID_HANDLE_VALUE);
    CloseHandle(File);
}

TEST_F(Startup, NoQuestionBySwitchOrHeader)
{
    const std::pair<const char*, const char*> Cases[] = {
        {"basic", "/sp-"}, {"basic", "x /SP- y"}, {"noquestion", ""},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(std::string(C.first) + " " + C.second);
        DeleteFileA(LogPath.c_str());
        Script = "exit:0";
        const LoaderResult Result = Run(FixturePath(C.first), C.second);
        ExpectProgramExit(Result, Log(), 0u);
        ExpectNoBox(Result);
    }
    // "/SP" and "/SP-X" are not the switch.
    for (const char* Tail : {"/SP", "/SP-X"}) {
        SCOPED_TRACE(Tail);
        const LoaderResult Result = Run(FixturePath("basic"), Tail, {IDNO});
        ExpectExitCode(Result, 2u);
    }
}

TEST_F(Startup, NoLanguagesShowsEmptyQuestionAndDefaultErrorCaption)
{
    const LoaderResult Result = Run(FixturePath("nolanguages"), "", {IDNO});
    ExpectExitCode(Result, 2u);
    ExpectOneBox(Result, "", "", BoxIcon::Question);
}

TEST_F(Startup, Win32sIsRefusedWithOneBox)
{
    ProgramCopy Copy(FixturePath("basic"), Scratch.Path(), "loader_win31.exe", "win31");
    const LoaderResult Result = Run(Copy.Path());
    ExpectExitCode(Result, 1u);
    ExpectOneBox(Result,
                 "This program does not support the version of Windows your computer is running (Win32s).",
                 En::Caption, BoxIcon::Error);
    EXPECT_FALSE(PathExists(LogPath));
    ExpectRootEmpty();
}

class Language : public LoaderTest {};

TEST_F(Language, KeySwitchChoosesTheEntryLastOneWins)
{
    const std::pair<const char*, const char*> Cases[] = {
        {"/Lang=ZH", Zh::QuestionCaption},
        {"/LANG=zh", Zh::QuestionCaption},
        {"/Lang=zh /Lang=en", En::QuestionCaption},
        {"/Lang=zh /Lang=", En::QuestionCaption},      // a bare key leaves detection (English)
        {"/Lang=nosuch", En::QuestionCaption},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.first);
        const LoaderResult Result = Run(FixturePath("basic"), C.first, {IDNO});
        ExpectExitCode(Result, 2u);
        ASSERT_EQ(Result.Boxes.size(), 1u) << Describe(Result);
        EXPECT_EQ(Result.Boxes[0].Caption, C.second);
    }
}

TEST_F(Language, DamagedMessageTableOfTheChosenEntry)
{
    // Entry 1 ("bad") has a damaged table; choosing it ends the run with the built-in text.
    const LoaderResult Result = Run(FixturePath("badtable"), "/Lang=bad");
    ExpectRefused(Result, BuiltinCorruptBoxText());
    ExpectRootEmpty();
    // Detection chooses entry 0, whose table is intact.
    const LoaderResult Fine = Run(FixturePath("badtable"), "", {IDNO});
    EXPECT_EQ(Fine.ExitCode, 2u);
}

TEST_F(Language, PrimaryLanguageAndFallback)
{
    // Under the default locale (LANGID 0x0409): "primary" has 0x0401, 0x0809 (code page 0),
    // so the primary-language pass takes entry 1; "fallback" has nothing for English and
    // loads entry 0.
    const std::pair<const char*, const char*> Cases[] = {
        {"primary", "entry1"}, {"fallback", "entry0"},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.first);
        const LoaderResult Result = Run(FixturePath(C.first), "", {IDNO});
        ExpectExitCode(Result, 2u);
        ASSERT_EQ(Result.Boxes.size(), 1u) << Describe(Result);
        EXPECT_EQ(Result.Boxes[0].Caption, C.second);
    }
}

// Runs only in the test runs made under a Chinese locale (ANSI code page 936, LANGID 0x0804).
TEST_F(Language, DISABLED_ZhLocaleDetection)
{
    ASSERT_EQ(GetACP(), 936u);
    // "codepages" entries 0 to 2: 0x0409 cp 0, 0x0804 cp 1252, 0x0804 cp 936 -> the exact
    // pass skips entry 1 for its code page and takes entry 2.
    const LoaderResult Result = Run(FixturePath("codepages"), "", {IDNO});
    ExpectExitCode(Result, 2u);
    ASSERT_EQ(Result.Boxes.size(), 1u) << Describe(Result);
    EXPECT_EQ(Result.Boxes[0].Caption, "entry2");
    // The default files: the Chinese entry by the UI language, its built-in text intact.
    const LoaderResult Basic = Run(FixturePath("basic"), "", {IDNO});
    ExpectExitCode(Basic, 2u);
    ASSERT_EQ(Basic.Boxes.size(), 1u) << Describe(Basic);
    EXPECT_EQ(Basic.Boxes[0].Caption, Zh::QuestionCaption);
    const LoaderResult Damaged = Run(FixturePath("short"));
    ExpectRefused(Damaged, BuiltinCorruptBoxText());
}

// Runs only in the test run made under a German locale (code page 1252, LANGID 0x0407).
TEST_F(Language, DISABLED_DeLocaleDetection)
{
    ASSERT_EQ(GetACP(), 1252u);
    // "codepages" entries 3 and 4: 0x0407 cp 936, 0x0807 cp 0 -> the exact pass skips entry 3
    // for its code page, and so does the primary pass, which takes entry 4.
    const LoaderResult Result = Run(FixturePath("codepages"), "", {IDNO});
    ExpectExitCode(Result, 2u);
    ASSERT_EQ(Result.Boxes.size(), 1u) << Describe(Result);
    EXPECT_EQ(Result.Boxes[0].Caption, "entry4");
}

} // namespace
