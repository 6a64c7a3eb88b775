// The main road end to end: the loader file is verified, the stand-in extracted and run with
// the "/SL4" command line, its requests served, its exit code passed on, and nothing left.
#include "e2e/e2e_support.h"

#include "support/build_paths.h"
#include "support/files.h"
#include "support/loader_run.h"
#include "support/standin_log.h"
#include "support/text_forms.h"

namespace {

class MainRoad : public LoaderTest {};

// The command line the stand-in must have received for a run of Fixture with the tail.
std::string ExpectedCommandLine(const StandinLog& Log, const std::string& Fixture,
                                const std::string& LoaderPath, const std::string& Tail)
{
    return "\"" + Log.Get("self") + "\" /SL4 $" + Log.Get("window") + " \"" + LoaderPath + "\" " +
           std::to_string(FixtureLayout(Fixture, "setup_data_offset")) + " " +
           std::to_string(FixtureLayout(Fixture, "files_offset")) + " " + Tail;
}

TEST_F(MainRoad, StandinGetsTheExactCommandLine)
{
    const std::string Tails[] = {
        "",
        "/SP- /Lang=en \"quoted arg\"  trailing  ",
    };
    for (const std::string& Tail : Tails) {
        SCOPED_TRACE(Tail);
        DeleteFileA(LogPath.c_str());
        Script = "exit:5";
        const LoaderResult Result = Run(FixturePath("noquestion"), Tail);
        ExpectProgramExit(Result, Log(), 5u);
        ExpectNoBox(Result);
        const StandinLog Log = this->Log();
        EXPECT_EQ(Log.Get("cmdline"), ExpectedCommandLine(Log, "noquestion", FixturePath("noquestion"), Tail));
        // The program ran from a qv-XXXXX.tmp file in a qv-XXXXX.tmp directory of the root.
        const std::string Self = Log.Get("self");
        ASSERT_EQ(Self.rfind(Root.Path() + "\\qv-", 0), 0u) << Self;
        EXPECT_EQ(Self.size(), Root.Path().size() + 2 * 13);
        EXPECT_EQ(Self.substr(Self.size() - 4), ".tmp");
        EXPECT_EQ(Self[Root.Path().size() + 13], '\\');
        // The handle on the command line is the loader window's, in upper-case hexadecimal.
        EXPECT_EQ(Log.Get("window_found"), "1");
        EXPECT_EQ(Log.Get("window_title"), "QivoSetupLdrWindow");
        EXPECT_EQ(Log.Get("window").find_first_not_of("0123456789ABCDEF"), std::string::npos);
        EXPECT_NE(Log.Get("window")[0], '0');
        ExpectRootEmpty();
    }
}

TEST_F(MainRoad, ExitCodesPassThroughWhole)
{
    for (const char* Code : {"0", "5", "0xC0000005", "0xFFFFFFFF"}) {
        SCOPED_TRACE(Code);
        DeleteFileA(LogPath.c_str());
        Script = std::string("exit:") + Code;
        const LoaderResult Result = Run(FixturePath("noquestion"));
        ExpectProgramExit(Result, Log(), static_cast<DWORD>(std::strtoul(Code, nullptr, 0)));
        ExpectNoBox(Result);
        ExpectRootEmpty();
    }
}

TEST_F(MainRoad, ModulePathEvenWhenStartedThroughARelativeName)
{
    LoaderRun R;
    R.Exe = FixturePath("noquestion");
    R.ProgramText = "noquestion.exe";
    R.CurrentDirectory = FixtureDir();
    Script = "exit:3";
    R.Environment = RunEnvironment();
    const LoaderResult Result = RunLoader(R);
    ExpectProgramExit(Result, Log(), 3u);
    const StandinLog Log = this->Log();
    EXPECT_EQ(Log.Get("cmdline"), ExpectedCommandLine(Log, "noquestion", FixturePath("noquestion"), ""));
    // The setup program runs in the loader's current directory, not the work directory.
    EXPECT_EQ(Log.Get("cwd"), FixtureDir());
}

TEST_F(MainRoad, RequestsAreAnsweredThroughTheWindow)
{
    Script = "reboot;reboot;queryend;send:0:0;send:1:0;lang:-1;lang:2;lang:0;lang:1;exit:7";
    const LoaderResult Result = Run(FixturePath("hooks_basic"), "/SP-");
    ExpectProgramExit(Result, Log(), 7u);
    const StandinLog Log = this->Log();
    const std::pair<const char*, const char*> Answers[] = {
        {"reboot", "1"}, {"queryend", "0"}, {"send:0:0", "0"}, {"send:1:0", "0"},
        {"lang:-1", "0"}, {"lang:2", "0"}, {"lang:0", "0"}, {"lang:1", "0"},
    };
    for (const auto& A : Answers)
        EXPECT_EQ(Log.Get(A.first), A.second) << A.first;
    int Reboots = 0;
    for (const auto& Line : Log.Lines)
        Reboots += Line.first == "reboot" && Line.second == "1";
    EXPECT_EQ(Reboots, 2);
    ExpectRootEmpty();
}

TEST_F(MainRoad, LargeProgramArrivesByteForByte)
{
    ASSERT_GE(FixtureLayout("large", "program_size"), 4u * 1024 * 1024) << "the fixture is not large";
    Script = "crcself;exit:0";
    const LoaderResult Result = Run(FixturePath("large"), "/SP-");
    ExpectProgramExit(Result, Log(), 0u);
    const StandinLog Log = this->Log();
    EXPECT_EQ(Log.Get("self_size"), std::to_string(FixtureLayout("large", "program_size")));
    EXPECT_EQ(Log.Get("self_crc"), Hex(FixtureLayout("large", "program_crc")));
    ExpectRootEmpty();
}

TEST_F(MainRoad, TemporaryRootFollowsTmpThenTemp)
{
    TempTree Other("e2e-temp");
    const std::string File = Scratch / "not-a-directory";
    WriteFileBytes(File, "x");
    struct Case {
        const char* What;
        std::string Tmp;
        std::string Temp;
        std::string Expected;
    };
    const Case Cases[] = {
        {"TMP wins", Root.Path(), Other.Path(), Root.Path()},
        {"TMP names a file", File, Other.Path(), Other.Path()},
        {"TMP missing", "", Other.Path(), Other.Path()},
        {"TMP with a trailing separator", Root.Path() + "\\", Other.Path(), Root.Path()},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        DeleteFileA(LogPath.c_str());
        LoaderRun R;
        R.Exe = FixturePath("noquestion");
        R.Environment = LoaderEnvironment(C.Tmp, C.Temp, LogPath, "exit:0");
        const LoaderResult Result = RunLoader(R);
        ExpectProgramExit(Result, Log(), 0u);
        EXPECT_EQ(Log().Get("self").rfind(C.Expected + "\\qv-", 0), 0u) << Log().Get("self");
        EXPECT_TRUE(DirectoryEntries(C.Expected).empty());
    }
}

TEST_F(MainRoad, AnotherFileInTheWorkDirectoryKeepsItSilently)
{
    Script = "leavefile:other.txt;exit:4";
    const LoaderResult Result = Run(FixturePath("noquestion"));
    ExpectProgramExit(Result, Log(), 4u);
    ExpectNoBox(Result);
    const std::vector<std::string> Left = DirectoryEntries(Root.Path());
    ASSERT_EQ(Left.size(), 1u);
    // The program itself is gone; the other file and so the directory stay.
    EXPECT_EQ(DirectoryEntries(Root / Left[0]), std::vector<std::string>{"other.txt"});
}

TEST_F(MainRoad, ProgramFileHeldOpenIsTriedForAboutThreeSeconds)
{
    Script = "holdself:6000;exit:6";
    const DWORD Start = GetTickCount();
    const LoaderResult Result = Run(FixturePath("noquestion"));
    const DWORD Spent = GetTickCount() - Start;
    ExpectProgramExit(Result, Log(), 6u);
    ExpectNoBox(Result);
    EXPECT_GE(Spent, 2700u);
    const std::vector<std::string> Left = DirectoryEntries(Root.Path());
    ASSERT_EQ(Left.size(), 1u);
    EXPECT_EQ(DirectoryEntries(Root / Left[0]).size(), 1u);
    // Let the holder finish before the temporary root is removed.
    for (int I = 0; I < 100 && !Log().Has("holdself_released"); ++I)
        Sleep(100);
}

} // namespace
