// The tests' own way of running the loader, where a run goes wrong: what the loader started is
// ended with it, and what Wine's error channel said during a run is there to be shown beside
// the run's failure.
#include "e2e/e2e_support.h"

#include "loader/roadpoints.h"
#include "support/build_paths.h"
#include "support/loader_run.h"
#include "support/wine_errors.h"

namespace {

class LoaderRuns : public LoaderTest {};

TEST_F(LoaderRuns, EndingWhatALoaderStartedEndsItsSetupProgram)
{
    // The loader stands right after it created its setup program (suspended).
    PausedRun Paused(MakeRun(FixturePath("hooks_basic")), TRoadPoint::ProgramCreated);
    ASSERT_TRUE(Paused.WaitUntilStopped()) << "the loader did not reach the creation of its setup program";
    const std::vector<DWORD> Loaders = ProcessesStartedBy(GetCurrentProcessId());
    ASSERT_EQ(Loaders.size(), 1u) << "processes this test program runs besides the loader";
    const std::vector<DWORD> Programs = ProcessesStartedBy(Loaders[0]);
    ASSERT_EQ(Programs.size(), 1u) << "processes the paused loader started";
    const HANDLE Program = OpenProcess(SYNCHRONIZE, FALSE, Programs[0]);
    ASSERT_NE(Program, nullptr) << "error " << GetLastError();

    EndProcessesStartedBy(Loaders[0]);
    EXPECT_EQ(WaitForSingleObject(Program, 0), static_cast<DWORD>(WAIT_OBJECT_0))
        << "the setup program (process " << Programs[0] << ") still runs";
    EXPECT_TRUE(ProcessesStartedBy(Loaders[0]).empty()) << "processes the loader started still run";
    CloseHandle(Program);
    // The loader itself goes on, finds its program gone and ends.
    const LoaderResult Result = Paused.Finish();
    EXPECT_TRUE(Result.Started && !Result.TimedOut) << Describe(Result);
}

TEST(WineErrorChannel, AMarkGivesWhatWasSaidAfterIt)
{
    ASSERT_FALSE(WineErrorLog().empty()) << "WINE_ERROR_LOG is not set: tests/wine-run.sh did not start this program";
    // Wine's error channel and this program's standard error go to the same file.
    const auto Say = [](const std::string& Line) {
        const std::string Text = Line + "\n";
        DWORD Written = 0;
        return WriteFile(GetStdHandle(STD_ERROR_HANDLE), Text.data(), static_cast<DWORD>(Text.size()), &Written,
                         nullptr) &&
               Written == Text.size();
    };
    const std::string Tag = std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount());
    ASSERT_TRUE(Say("said before the mark " + Tag));
    const WineErrorMark Mark;
    ASSERT_TRUE(Say("said after the mark " + Tag));
    const std::string Said = Mark.SaidSince();
    EXPECT_NE(Said.find("\n    said after the mark " + Tag), std::string::npos) << Said;
    EXPECT_EQ(Said.find("said before the mark " + Tag), std::string::npos) << Said;
}

} // namespace
