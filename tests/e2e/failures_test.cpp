// Failures after the language is known: the setup program's block, the work directory and
// the launch. Each ends with one error box in the loader's language, exit code 1, and the
// extracted file and the work directory already gone when the box appears.
#include "e2e/e2e_support.h"

#include "common/errortext.h"
#include "support/build_paths.h"
#include "support/files.h"
#include "support/loader_run.h"

namespace {

class Failures : public LoaderTest {
protected:
    // Runs Fixture; while the error box is open, checks that the clean-up is done already.
    LoaderResult RunAndCheckCleanupBeforeBox(const std::string& Fixture, EnvironmentVariables Extra = {})
    {
        LoaderRun R;
        R.Exe = FixturePath(Fixture);
        R.Tail = "/SP-";
        R.Environment = RunEnvironment(std::move(Extra));
        bool Checked = false;
        R.WhileFirstBoxOpen = [&](DWORD Loader) {
            Checked = true;
            ExpectRootEmpty();
            EXPECT_TRUE(WindowsOf(Loader, "QivoSetupLdrWindow").empty());
        };
        LoaderResult Result = RunLoader(R);
        EXPECT_TRUE(Checked);
        ExpectExitCode(Result, 1u);
        return Result;
    }

    // Runs a loader whose temporary root is Deep: a work directory of DirectoryLength bytes
    // in it takes the program and runs it, or is refused with nothing made; either way
    // nothing is left.
    void ExpectRoomRule(const std::string& Deep, size_t DirectoryLength, bool Runs)
    {
        ASSERT_TRUE(PathExists(Deep)) << Deep;
        DeleteFileA(LogPath.c_str());
        Script = "exit:3";
        LoaderRun R;
        R.Exe = FixturePath("noquestion");
        R.Environment = LoaderEnvironment(Deep, Deep, LogPath, Script);
        const LoaderResult Result = RunLoader(R);
        if (Runs) {
            const StandinLog Log = this->Log();
            ExpectProgramExit(Result, Log, 3u);
            ExpectNoBox(Result);
            EXPECT_EQ(Log.Get("self").size(), DirectoryLength + 13) << Log.Get("self");
        } else {
            ExpectExitCode(Result, 1u);
            ASSERT_EQ(Result.Boxes.size(), 1u) << Describe(Result);
            ExpectCannotCreateDirectory(Result.Boxes[0].Text, Deep, "206");
            EXPECT_FALSE(PathExists(LogPath)) << "the program ran: " << ReadFileBytes(LogPath);
        }
        EXPECT_EQ(DirectoryEntries(Deep), std::vector<std::string>()) << "left behind in " << Deep;
    }
};

TEST_F(Failures, DamagedProgramBlockGivesTheLanguagesCorruptText)
{
    for (const char* Fixture : {"prog_badcrc", "prog_short", "prog_chunkcrc", "prog_lzma_cut"}) {
        SCOPED_TRACE(Fixture);
        const LoaderResult Result = RunAndCheckCleanupBeforeBox(Fixture);
        ExpectOneBox(Result, En::Corrupt, En::Caption, BoxIcon::Error);
        EXPECT_FALSE(PathExists(LogPath));
    }
}

TEST_F(Failures, ContentLongerThanTheProgramIsCutAtProgramSize)
{
    Script = "crcself;exit:0";
    const LoaderResult Result = Run(FixturePath("prog_extra"), "/SP-");
    ExpectProgramExit(Result, Log(), 0u);
    EXPECT_EQ(Log().Get("self_size"), std::to_string(FixtureLayout("prog_extra", "program_size")));
    ExpectRootEmpty();
}

TEST_F(Failures, ProgramThatCannotBeStarted)
{
    // A program of 0 bytes is extracted as an empty file like any other.
    for (const char* Fixture : {"notexe", "prog_empty"}) {
        SCOPED_TRACE(Fixture);
        const LoaderResult Result = RunAndCheckCleanupBeforeBox(Fixture);
        ASSERT_EQ(Result.Boxes.size(), 1u) << Describe(Result);
        const std::string Text = Result.Boxes[0].Text;
        EXPECT_EQ(Text, StepFailedBoxText(En::CannotRun,
                                          CodeIn(Text)));
        EXPECT_NE(CodeIn(Text), "0");
        EXPECT_EQ(Result.Boxes[0].Caption, En::Caption);
    }
}

// The work directory must leave room below it for the program's path within what the calls
// that name the program accept (259 bytes): a directory of 246 bytes takes the program, one
// byte more is refused before anything is made.
TEST_F(Failures, WorkDirectoryMustLeaveRoomForTheProgram)
{
    const struct {
        size_t DirectoryLength;   // the work directory's path as the loader names it
        bool Runs;
    } Cases[] = {{245, true}, {246, true}, {247, false}, {248, false}, {249, false}, {266, false}};
    for (const auto& C : Cases) {
        SCOPED_TRACE("a work directory of " + std::to_string(C.DirectoryLength) + " bytes");
        TempTree Top("e2e-deep");
        // The root, a backslash, then "qv-" with five digits and ".tmp".
        ExpectRoomRule(MakeDeepDirectory(Top.Path(), C.DirectoryLength - 13), C.DirectoryLength, C.Runs);
    }
}

} // namespace
