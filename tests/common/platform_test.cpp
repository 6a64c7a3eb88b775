#include "common/platform.h"

#include <windows.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/files.h"
#include "support/relaunch.h"

namespace {

TEST(WindowsPlatformId, ReadFromGetVersionExA)
{
    WindowsPlatformId = 77;
    ReadWindowsPlatformId();
    EXPECT_EQ(WindowsPlatformId, PlatformNT); // Wine's default version is of the NT family
}

// Runs the DISABLED_ suites named by Filter in a copy of this program that Wine shows as the
// given Windows version, and checks that the copy ran some tests and all of them passed.
void RunCopyAsVersion(const std::string& Version, const std::string& Filter,
                      const std::vector<std::pair<std::string, std::string>>& Environment = {})
{
    TempTree Temp{"commontest"};
    const std::string Report = Temp.Path() + "\\report.xml";
    RelaunchOptions Options;
    Options.ExeName = "common_tests_" + Version + "_" + std::to_string(GetCurrentProcessId()) +
                      ".exe";
    Options.WindowsVersion = Version;
    Options.Arguments = {"--gtest_also_run_disabled_tests", "--gtest_filter=" + Filter,
                         "--gtest_output=xml:" + Report};
    Options.Environment = Environment;
    const int Code = RelaunchSelf(Options);
    EXPECT_EQ(Code, 0) << (Code == RelaunchFailed     ? "the copy " + Options.ExeName + " could not be started"
                           : Code == RelaunchTimedOut ? "timed out waiting for the copy " + Options.ExeName + " to end"
                                                      : "exit code of the copy " + Options.ExeName);

    std::ifstream In(Report);
    std::stringstream Xml;
    Xml << In.rdbuf();
    const std::string Text = Xml.str();
    const size_t Tests = Text.find("<testsuites tests=\"");
    ASSERT_NE(Tests, std::string::npos) << "no report from the copy";
    EXPECT_NE(Text.compare(Tests + 19, 2, "0\""), 0) << "the copy ran no tests";
    EXPECT_NE(Text.find("failures=\"0\""), std::string::npos);

    // The copy's Wine settings are gone again.
    HKEY Key;
    EXPECT_NE(RegOpenKeyExA(HKEY_CURRENT_USER,
                            ("Software\\Wine\\AppDefaults\\" + Options.ExeName).c_str(), 0,
                            KEY_READ, &Key),
              ERROR_SUCCESS);
}

// The 9x-family roads (temporary root, UI language from the registry) run in a copy of this
// program shown as Windows 98.
TEST(NineXFamily, RoadsPassInACopyShownAsWindows98)
{
    RunCopyAsVersion("win98", "DISABLED_Win98*");
}

TEST(Relaunch, CopyShownAsWin31GetsPlatformIdZeroArgumentsAndEnvironment)
{
    RunCopyAsVersion("win31", "DISABLED_Win31Copy.*",
                     {{"LOADER_TEST_RELAUNCH", "set for the copy"}});
}

TEST(DISABLED_Win31Copy, SeesWin32sAndItsEnvironment)
{
    WindowsPlatformId = 77;
    ReadWindowsPlatformId();
    EXPECT_EQ(WindowsPlatformId, PlatformWin32s);
    const char* Value = std::getenv("LOADER_TEST_RELAUNCH");
    ASSERT_NE(Value, nullptr);
    EXPECT_STREQ(Value, "set for the copy");
}

} // namespace
