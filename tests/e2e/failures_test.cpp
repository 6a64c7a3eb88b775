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
};

// Message 96 of the English set around a step text and an error code, as the box shows it.
std::string StepFailedBoxText(const std::string& StepText, const std::string& Code)
{
    return EndWithPeriod(StepText + ".\r\n\r\nError " + Code + ": " +
                         SystemErrorText(static_cast<uint32_t>(std::stoul(Code))));
}

// The decimal code in a message-96 text ("...Error <code>: ...").
std::string CodeIn(const std::string& Text)
{
    const size_t At = Text.find("\r\n\r\nError ");
    if (At == std::string::npos)
        return "0";
    const size_t Start = At + 10;
    return Text.substr(Start, Text.find(':', Start) - Start);
}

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
        EXPECT_EQ(Text, StepFailedBoxText("Unable to execute file in the temporary directory. Setup aborted",
                                          CodeIn(Text)));
        EXPECT_NE(CodeIn(Text), "0");
        EXPECT_EQ(Result.Boxes[0].Caption, En::Caption);
    }
}

TEST_F(Failures, WorkDirectoryThatCannotBeCreated)
{
    const std::string Deep = MakeDeepDirectory(Scratch.Path(), 253);
    ASSERT_TRUE(PathExists(Deep)) << Deep;
    LoaderRun R;
    R.Exe = FixturePath("noquestion");
    R.Environment = LoaderEnvironment(Deep, Deep, LogPath, Script);
    const LoaderResult Result = RunLoader(R);
    ExpectExitCode(Result, 1u);
    ASSERT_EQ(Result.Boxes.size(), 1u) << Describe(Result);
    const std::string Text = Result.Boxes[0].Text;
    const std::string Prefix = "Unable to create a directory \"" + Deep + "\\qv-";
    EXPECT_EQ(Text.rfind(Prefix, 0), 0u) << Text;
    const size_t NameEnd = Text.find(".tmp\"");
    ASSERT_NE(NameEnd, std::string::npos) << Text;
    EXPECT_EQ(Text.substr(NameEnd), StepFailedBoxText(".tmp\"", CodeIn(Text)));
    EXPECT_FALSE(PathExists(LogPath));
}

} // namespace
