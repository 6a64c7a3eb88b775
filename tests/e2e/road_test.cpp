// The main road end to end: the loader file is verified, the stand-in extracted and run with
// the "/SL4" command line, its requests served, its exit code passed on, and nothing left.
#include "e2e/e2e_support.h"

#include <thread>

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

// The clean-up's tries to delete the program and its waits between them, as the test build
// records them in its hook log: one line each, in order.
std::string DeletionRecord(const std::string& HookLog)
{
    return HookCalls(HookLog, {"DeleteFileA", "Sleep"});
}

// The record of Held tries to delete the program Leaf while another process holds it, then,
// when Deleted, of the one try that deletes it: a wait of 50 ms before the second try and of
// 250 ms before each later one.
std::string ExpectedDeletionRecord(const std::string& Leaf, int Held, bool Deleted)
{
    std::string Record;
    const int Tries = Held + (Deleted ? 1 : 0);
    for (int Try = 0; Try < Tries; ++Try) {
        if (Try > 0)
            Record += Try == 1 ? "Sleep 50\n" : "Sleep 250\n";
        Record += "DeleteFileA " + Leaf + (Try < Held ? "=0:32\n" : "=1\n");
    }
    return Record;
}

// A program file that another process holds open without sharing deletion is tried 13 times
// with waits of 2.8 s in all between the tries, and then left with its directory; the tries end
// with the first that deletes it once the holder lets go.
TEST_F(MainRoad, ProgramFileHeldOpenIsTriedForAboutThreeSeconds)
{
    const struct {
        const char* What;
        int LetGoAfter;     // failed tries after which the holder lets go; 0: not before the run ends
    } Cases[] = {
        {"held throughout", 0},
        {"let go after the second failed try", 2},
    };
    const std::string HookLog = Scratch / "hooks.log";
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.What);
        DeleteFileA(LogPath.c_str());
        DeleteFileA(HookLog.c_str());
        Script = "exit:6";
        // The test build stops after the chosen failed try until the holder has let go.
        const std::string Events =
            "QvDeletePause" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(C.LetGoAfter);
        const HANDLE Ready = CreateEventA(nullptr, TRUE, FALSE, (Events + "Ready").c_str());
        const HANDLE Go = CreateEventA(nullptr, TRUE, FALSE, (Events + "Go").c_str());
        PausedRun Paused(MakeRun(FixturePath("hooks_basic"), {{"QV_HOOK_LOG", HookLog},
                                                              {"QV_DELETE_PAUSE", std::to_string(C.LetGoAfter)},
                                                              {"QV_DELETE_READY", Events + "Ready"},
                                                              {"QV_DELETE_GO", Events + "Go"}}),
                         TRoadPoint::ProgramEnded);
        ASSERT_TRUE(Paused.WaitUntilStopped()) << "the loader never reached the end of the program";
        const std::string Program = Log().Get("self");
        // Reading shared, writing and deletion not.
        HANDLE Holder =
            CreateFileA(Program.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(Holder, INVALID_HANDLE_VALUE) << "cannot hold " << Program << ": error " << GetLastError();
        // The holder lets go when the loader stops there, and only then.
        const HANDLE Ended = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        bool LetGo = false;
        std::thread Holding([&] {
            const HANDLE Either[] = {Ready, Ended};
            if (WaitForMultipleObjects(2, Either, FALSE, INFINITE) == WAIT_OBJECT_0) {
                CloseHandle(Holder);
                Holder = INVALID_HANDLE_VALUE;
                LetGo = true;
                SetEvent(Go);
            }
        });
        const LoaderResult Result = Paused.Finish();
        SetEvent(Ended);
        Holding.join();
        if (Holder != INVALID_HANDLE_VALUE)
            CloseHandle(Holder);
        for (const HANDLE Event : {Ready, Go, Ended})
            CloseHandle(Event);
        ExpectProgramExit(Result, Log(), 6u);
        ExpectNoBox(Result);

        const std::string Leaf = Program.substr(Program.rfind('\\') + 1);
        const std::string Record = DeletionRecord(ReadFileBytes(HookLog));
        if (C.LetGoAfter == 0) {
            EXPECT_FALSE(LetGo) << "the loader stopped after a failed try it was not asked to stop at";
            EXPECT_EQ(Record, ExpectedDeletionRecord(Leaf, 13, false));
            // The program, and so its directory, stay behind.
            const std::vector<std::string> Left = DirectoryEntries(Root.Path());
            ASSERT_EQ(Left.size(), 1u);
            EXPECT_EQ(DirectoryEntries(Root / Left[0]), std::vector<std::string>{Leaf});
            RemoveTree(Root / Left[0]);
        } else {
            // The try after the holder let go deletes the program, and none follows.
            EXPECT_TRUE(LetGo) << "the loader never stopped after its second failed try";
            EXPECT_EQ(Record, ExpectedDeletionRecord(Leaf, C.LetGoAfter, true));
            ExpectRootEmpty();
        }
    }
}

} // namespace
