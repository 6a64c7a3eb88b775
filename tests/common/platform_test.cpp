#include "common/platform.h"

#include <windows.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "support/files.h"
#include "support/import_slot.h"
#include "support/nt_functions.h"
#include "support/relaunch.h"

namespace {

TEST(WindowsPlatformId, ReadFromGetVersionExA)
{
    WindowsPlatformId = 77;
    ReadWindowsPlatformId();
    EXPECT_EQ(WindowsPlatformId, PlatformNT); // Wine's default version is of the NT family
}

// What the system answers, as a test of the choice gives it.
constexpr DWORD VersionFails = 0xFFFFFFFF;
DWORD ReportedPlatform = PlatformNT;     // dwPlatformId, or VersionFails
DWORD TokenError = 0;                    // 0: the token opens

LOADER_IMPORT_SLOT_STDCALL(GetVersionExASlot, GetVersionExA, 4);
LOADER_IMPORT_SLOT_STDCALL(OpenProcessTokenSlot, OpenProcessToken, 12);
using TOpenProcessToken = BOOL(WINAPI*)(HANDLE, DWORD, PHANDLE);
TOpenProcessToken RealOpenProcessToken = nullptr;

BOOL WINAPI ReportingGetVersionExA(LPOSVERSIONINFOA Info)
{
    if (ReportedPlatform == VersionFails) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Info->dwMajorVersion = 4;
    Info->dwMinorVersion = 10;
    Info->dwPlatformId = ReportedPlatform;
    return TRUE;
}

BOOL WINAPI AnsweringOpenProcessToken(HANDLE Process, DWORD Access, PHANDLE Token)
{
    if (TokenError != 0) {
        SetLastError(TokenError);
        return FALSE;
    }
    return RealOpenProcessToken(Process, Access, Token);
}

// The family is what the system can do: a report of the 9x family counts as the NT family
// wherever the system has the NT family's functions (ntdll's NtCreateFile, a token that
// opens or fails otherwise than the 9x family's advapi32 does). Win32s, a failing
// GetVersionExA and a report of the NT family stand as they are.
TEST(WindowsPlatformId, NineXReportedCountsAsNtWhereTheSystemHasTheNtFamilysFunctions)
{
    enum Functions { Present, NoNtCreateFile, TokenNotImplemented, TokenFailsOtherwise };
    const struct {
        DWORD Reported;
        uint32_t Present, NoNtCreateFile, TokenNotImplemented, TokenFailsOtherwise;
    } Rows[] = {
        {VersionFails, PlatformWin32s, PlatformWin32s, PlatformWin32s, PlatformWin32s},
        {PlatformWin32s, PlatformWin32s, PlatformWin32s, PlatformWin32s, PlatformWin32s},
        {PlatformNT, PlatformNT, PlatformNT, PlatformNT, PlatformNT},
        {1, PlatformNT, 1, 1, PlatformNT},
        // Any other value counts as the 9x family, and is kept where it does.
        {3, PlatformNT, 3, 3, PlatformNT},
    };
    const char* const Names[] = {"present", "ntdll without NtCreateFile", "OpenProcessToken not implemented",
                                 "the token fails to open otherwise"};
    ScopedImport Version(GetVersionExASlot, reinterpret_cast<void*>(&ReportingGetVersionExA));
    ScopedImport Token(OpenProcessTokenSlot, reinterpret_cast<void*>(&AnsweringOpenProcessToken));
    RealOpenProcessToken = reinterpret_cast<TOpenProcessToken>(Token.Original());
    const uint32_t Saved = WindowsPlatformId;
    for (const auto& Row : Rows) {
        const uint32_t Expected[] = {Row.Present, Row.NoNtCreateFile, Row.TokenNotImplemented,
                                     Row.TokenFailsOtherwise};
        for (int F = Present; F <= TokenFailsOtherwise; ++F) {
            SCOPED_TRACE(std::string("reported ") +
                         (Row.Reported == VersionFails ? "nothing (GetVersionExA fails)" : std::to_string(Row.Reported)) +
                         ", the NT family's functions: " + Names[F]);
            ReportedPlatform = Row.Reported;
            std::unique_ptr<NtCreateFileHidden> Hidden(F == NoNtCreateFile ? new NtCreateFileHidden : nullptr);
            TokenError = F == TokenNotImplemented ? ERROR_CALL_NOT_IMPLEMENTED
                         : F == TokenFailsOtherwise ? ERROR_ACCESS_DENIED
                                                    : 0;
            WindowsPlatformId = 0;
            ReadWindowsPlatformId();
            EXPECT_EQ(WindowsPlatformId, Expected[F]);
        }
    }
    WindowsPlatformId = Saved;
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
// program shown as Windows 98, on a system without the NT family's functions; with them, the
// copies shown as Windows 95 and 98 count as the NT family.
TEST(NineXFamily, RoadsPassInACopyShownAsWindows98)
{
    RunCopyAsVersion("win98", "DISABLED_Win98*:DISABLED_NineXReported.*");
}

TEST(NineXFamily, ReportedByACopyShownAsWindows95)
{
    RunCopyAsVersion("win95", "DISABLED_NineXReported.*");
}

// Run only in the copies that Wine presents as Windows 95 and 98: what GetVersionExA reports,
// and what ntdll reports of the version too, is the 9x family; what the system can do is the
// NT family's.
TEST(DISABLED_NineXReported, CountsAsNtWhereTheSystemHasTheNtFamilysFunctions)
{
    OSVERSIONINFOA Info = {};
    Info.dwOSVersionInfoSize = sizeof(Info);
    ASSERT_TRUE(GetVersionExA(&Info));
    ASSERT_EQ(Info.dwPlatformId, 1u) << "the copy is not shown as the 9x family";
    WindowsPlatformId = 77;
    ReadWindowsPlatformId();
    EXPECT_EQ(WindowsPlatformId, PlatformNT);
    NtCreateFileHidden NineX;
    ReadWindowsPlatformId();
    EXPECT_EQ(WindowsPlatformId, 1u);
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
