#include "e2e/e2e_support.h"

#include <algorithm>
#include <cstdlib>

#include "common/errortext.h"

#include "support/build_paths.h"
#include "support/files.h"
#include "support/loader_run.h"
#include "support/standin_log.h"

// A fixed byte string compared as it is against the box text, already ending in a period.
std::string BuiltinCorruptBoxText()
{
    return "\xb0\xb2\xd7\xb0\xce\xc4\xbc\xfe\xd2\xd1\xcb\xf0\xbb\xb5\xa3\xa1\xc7\xeb"
           "\xbb\xf1\xc8\xa1\xb3\xcc\xd0\xf2\xb5\xc4\xd0\xc2\xb0\xe6\xb1\xbe\xa1\xa3.";
}

std::string FileErrorBoxText(uint32_t Code)
{
    // When the system has no text for the code, a fixed fallback holding the decimal code is used
    // instead; both go through EndWithPeriod.
    const std::string Text = SystemErrorText(Code);
    // "文件 I/O 错误 %d"
    return EndWithPeriod(!Text.empty() ? Text : "\xce\xc4\xbc\xfe I/O \xb4\xed\xce\xf3 " + std::to_string(Code));
}

std::string StepFailedBoxText(const std::string& StepText, const std::string& Code)
{
    // Code is a decimal string, and std::stoul throws on one that has no leading digits.
    return EndWithPeriod(StepText + ".\r\n\r\nError " + Code + ": " +
                         SystemErrorText(static_cast<uint32_t>(std::stoul(Code))));
}

void ExpectCannotCreateDirectory(const std::string& Text, const std::string& Root, const std::string& Code)
{
    // Only the prefix and the part from ".tmp\"" on are checked, because the directory name
    // between them varies from run to run.
    const std::string Prefix = "Unable to create a directory \"" + Root + "\\qv-";
    EXPECT_EQ(Text.rfind(Prefix, 0), 0u) << Text;
    const size_t NameEnd = Text.find(".tmp\"");
    ASSERT_NE(NameEnd, std::string::npos) << Text;
    EXPECT_EQ(Text.substr(NameEnd), StepFailedBoxText(".tmp\"", Code));
}

std::string CodeIn(const std::string& Text)
{
    const size_t At = Text.find("\r\n\r\nError ");
    if (At == std::string::npos)
        return "0";
    // 10 is the length of "\r\n\r\nError ", which is 4 bytes of line breaks and 6 of text. Without
    // a ':', find gives npos and the rest of the text is taken.
    const size_t Start = At + 10;
    return Text.substr(Start, Text.find(':', Start) - Start);
}

EnvironmentVariables StandinEnvironment(const std::string& Log, const std::string& Script)
{
    return {{"QV_STANDIN_LOG", Log}, {"QV_STANDIN_SCRIPT", Script}};
}

EnvironmentVariables LoaderEnvironment(const std::string& Tmp, const std::string& Temp, const std::string& Log,
                                       const std::string& Script, EnvironmentVariables Extra)
{
    EnvironmentVariables Variables = {{"TMP", Tmp}, {"TEMP", Temp}};
    for (auto& Variable : StandinEnvironment(Log, Script))
        Variables.push_back(std::move(Variable));
    for (auto& Variable : Extra)
        Variables.push_back(std::move(Variable));
    return Variables;
}

std::string HookCalls(const std::string& HookLog, const std::vector<std::string>& Calls)
{
    std::string Lines;
    size_t Start = 0;
    while (Start < HookLog.size()) {
        // std::min turns npos into the end of the log, so a last line without '\n' is still read.
        // The call name is the line's text up to its first space.
        const size_t End = std::min(HookLog.find('\n', Start), HookLog.size());
        const std::string Line = HookLog.substr(Start, End - Start);
        const std::string Call = Line.substr(0, Line.find(' '));
        if (std::find(Calls.begin(), Calls.end(), Call) != Calls.end())
            Lines += Line + "\n";
        Start = End + 1;
    }
    return Lines;
}

uint32_t FixtureLayout(const std::string& Fixture, const std::string& Key)
{
    const std::string Json = ReadFileBytes(FixtureDir() + "\\" + Fixture + ".json");
    const std::string Needle = "\"" + Key + "\":";
    const size_t At = Json.find(Needle);
    EXPECT_NE(At, std::string::npos) << Fixture << ": " << Key;
    if (At == std::string::npos)
        return 0;
    // strtoull skips leading blanks and reads decimal digits from right after the colon, giving 0
    // when no digits follow. The first match anywhere in the file wins.
    return static_cast<uint32_t>(std::strtoull(Json.c_str() + At + Needle.size(), nullptr, 10));
}

LoaderTest::LoaderTest() : Scratch("e2e-scratch"), Root("e2e-root"), LogPath(Scratch / "standin.log")
{
}

LoaderResult LoaderTest::Run(const std::string& Exe, const std::string& Tail, std::vector<int> Answers,
                             EnvironmentVariables Extra)
{
    LoaderRun R;
    R.Exe = Exe;
    R.Tail = Tail;
    R.Answers = std::move(Answers);
    R.Environment = RunEnvironment(std::move(Extra));
    LoaderResult Result = RunLoader(R);
    // The result is returned even after a failure, so the caller's own checks still run and their
    // messages still print.
    EXPECT_TRUE(Result.Started && !Result.TimedOut) << Describe(Result);
    return Result;
}

void LoaderTest::ExpectRootEmpty() const
{
    ExpectDirectoryEmpty(Root.Path());
}

void ExpectDirectoryEmpty(const std::string& Directory)
{
    const std::vector<std::string> Left = DirectoryEntries(Directory);
    // Only the first leftover entry is named in the message.
    EXPECT_TRUE(Left.empty()) << "left behind in " << Directory << ": " << (Left.empty() ? "" : Left[0]);
}

void ExpectOneBox(const LoaderResult& Result, const std::string& Text, const std::string& Caption,
                  BoxIcon Icon)
{
    ASSERT_EQ(Result.Boxes.size(), 1u) << Describe(Result);
    const BoxRecord& Box = Result.Boxes[0];
    EXPECT_EQ(Box.Text, Text);
    EXPECT_EQ(Box.Caption, Caption);
    // The icons are compared by name so that a mismatch prints readable names.
    EXPECT_EQ(BoxIconName(Box.Icon), std::string(BoxIconName(Icon)));
}

void ExpectNoBox(const LoaderResult& Result)
{
    EXPECT_TRUE(Result.Boxes.empty()) << "a box where none was expected: " << Describe(Result);
}

void ExpectExitCode(const LoaderResult& Result, DWORD Code)
{
    // A run that never started or timed out has no exit code worth comparing, so this reports that
    // instead.
    if (!Result.Started || Result.TimedOut) {
        ADD_FAILURE() << "expected loader exit code " << Code << ", but " << Describe(Result);
        return;
    }
    EXPECT_EQ(Result.ExitCode, Code) << Describe(Result);
}

void ExpectProgramExit(const LoaderResult& Result, const StandinLog& Log, DWORD Code)
{
    ExpectExitCode(Result, Code);
    // The "cmdline" entry is the evidence that the setup program ever started.
    if (!Log.Has("cmdline")) {
        ADD_FAILURE() << "the setup program never started (its log is empty); " << Describe(Result);
        return;
    }
    std::string Lines;
    for (const auto& Line : Log.Lines)
        Lines += "\n  " + Line.first + "=" + Line.second;
    EXPECT_EQ(Log.Get("exit"), std::to_string(Code))
        << "the setup program started but did not end with the code it was given; its log:" << Lines;
}
