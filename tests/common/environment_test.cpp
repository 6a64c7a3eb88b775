/*
 * Checks the environment helpers: shortening a string while reporting whether it was cut, reading
 * variables of any length, the Windows directory without a trailing separator, and the choice of
 * temporary root. The temporary root cases set TMP, TEMP and USERPROFILE through scoped variables,
 * which restore them after each case. They also set the current directory to a fresh tree, and the
 * expected root is checked separately for the NT and 9x families.
 */
#include "common/environment.h"

#include <gtest/gtest.h>

#include "common/platform.h"
#include "test_helpers.h"
#include "support/files.h"
#include "support/scoped_environment.h"
#include "support/nt_functions.h"

namespace {

// Fits is true exactly when the old length exceeds Count, counting a negative Count as below every
// length. So 255 to 254 fits, 255 to 255 does not, and 5 to -1 fits. Either way the string ends
// with max(Count, 0) characters and keeps its old prefix.
TEST(ResizeAndCheckFit, AnswersWhetherTheOldLengthWasGreater)
{
    // A 255-character cycle of A to Z, so any kept prefix can be compared with the original.
    const std::string Original = [] {
        std::string S;
        for (int I = 0; I < 255; ++I)
            S += static_cast<char>('A' + I % 26);
        return S;
    }();
    struct {
        size_t Length;
        int32_t Count;
        bool Fits;
    } const Cases[] = {
        {255, 10, true}, {255, 256, false}, {255, 255, false}, {255, 254, true},
        {0, 0, false},   {0, 5, false},     {5, 0, true},      {5, -1, true},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(std::to_string(Case.Length) + " -> " + std::to_string(Case.Count));
        std::string S = Original.substr(0, Case.Length);
        EXPECT_EQ(ResizeAndCheckFit(S, Case.Count), Case.Fits);
        // A negative count leaves the string empty.
        const size_t NewLength = Case.Count < 0 ? 0 : Case.Count;
        ASSERT_EQ(S.size(), NewLength);
        const size_t Kept = std::min(NewLength, Case.Length);
        EXPECT_EQ(S.substr(0, Kept), Original.substr(0, Kept));
    }
}

TEST(ReadEnvironmentVariable, ValuesOfEveryLength)
{
    // Lengths on either side of 255 and 511, plus one far longer, each built from a 23-letter
    // cycle.
    for (size_t Length : {1u, 254u, 255u, 256u, 257u, 511u, 5000u}) {
        SCOPED_TRACE(Length);
        std::string Value;
        for (size_t I = 0; I < Length; ++I)
            Value += static_cast<char>('a' + I % 23);
        ScopedEnvironmentVariable Var("LOADER_TEST_VALUE", Value.c_str());
        EXPECT_EQ(ReadEnvironmentVariable("LOADER_TEST_VALUE"), Value);
    }
}

TEST(ReadEnvironmentVariable, MissingAndEmptyGiveTheEmptyText)
{
    {
        // A null value unsets the variable, which must read the same as an empty one.
        ScopedEnvironmentVariable Var("LOADER_TEST_VALUE", nullptr);
        EXPECT_EQ(ReadEnvironmentVariable("LOADER_TEST_VALUE"), "");
    }
    {
        ScopedEnvironmentVariable Var("LOADER_TEST_VALUE", "");
        EXPECT_EQ(ReadEnvironmentVariable("LOADER_TEST_VALUE"), "");
    }
}

std::string SystemWindowsDirectory()
{
    char Buffer[MAX_PATH + 1];
    // The length returned excludes the terminating null when the directory fits the buffer, so the
    // string holds only the path.
    const UINT Length = GetSystemWindowsDirectoryA(Buffer, sizeof(Buffer));
    return std::string(Buffer, Length);
}

TEST(WindowsDirectoryPath, IsTheWindowsDirectoryWithoutSeparator)
{
    const std::string Dir = WindowsDirectoryPath();
    EXPECT_EQ(Dir, SystemWindowsDirectory());
    ASSERT_FALSE(Dir.empty());
    EXPECT_NE(Dir.back(), '\\');
}

// What a variable holds in a ChooseTempRoot case.
enum class Value { Unset, Empty, DirA, DirAWithSep, DirB, DirC, File, Nothing, RelativeDirA };
enum class Root { A, B, C, Windows };

struct TempRootCase {
    const char* Name;
    Value Tmp, Temp, UserProfile;
    Root OnNT;
    Root On9x;
};

// TMP, TEMP and USERPROFILE are tried in that order, and the first that names an existing
// directory wins. Files, missing paths and empty values are passed over, and the 9x family never
// takes USERPROFILE. When nothing is usable the Windows directory is the answer.
const TempRootCase TempRootCases[] = {
    {"TmpDirectory", Value::DirA, Value::DirB, Value::DirC, Root::A, Root::A},
    {"TmpWithSeparator", Value::DirAWithSep, Value::Unset, Value::Unset, Root::A, Root::A},
    {"TmpRelative", Value::RelativeDirA, Value::Unset, Value::Unset, Root::A, Root::A},
    {"TmpFileTempDirectory", Value::File, Value::DirB, Value::DirC, Root::B, Root::B},
    {"TmpNothingTempDirectory", Value::Nothing, Value::DirB, Value::Unset, Root::B, Root::B},
    {"TmpEmptyTempDirectory", Value::Empty, Value::DirB, Value::Unset, Root::B, Root::B},
    {"OnlyUserProfile", Value::Unset, Value::Unset, Value::DirC, Root::C, Root::Windows},
    {"UnusableTmpTempUserProfile", Value::File, Value::Empty, Value::DirC, Root::C,
     Root::Windows},
    {"NothingUsable", Value::File, Value::Nothing, Value::Empty, Root::Windows, Root::Windows},
    {"NothingSet", Value::Unset, Value::Unset, Value::Unset, Root::Windows, Root::Windows},
    {"UserProfileFile", Value::Unset, Value::Unset, Value::File, Root::Windows, Root::Windows},
};

// Runs the ChooseTempRoot cases for the platform family the process sees; the 9x family's run
// is started from platform_test.cpp as a copy of this program that Wine shows as Windows 98.
void RunTempRootCases(bool NT)
{
    TempTree Temp{"commontest"}; // made before TMP and TEMP change
    const std::string DirA = Temp.MakeDirectory("a");
    const std::string DirB = Temp.MakeDirectory("b");
    const std::string DirC = Temp.MakeDirectory("c");
    const std::string File = Temp.MakeFile("file");
    // Makes the relative TMP value "a" resolve to DirA.
    ScopedCurrentDirectory Cwd(Temp.Path());

    // The text for a variable; the scoped variable copies it at once.
    std::string H;
    // H is overwritten on each call, so the returned pointer is only good until the next call.
    auto Text = [&](Value V) -> const char* {
        switch (V) {
        case Value::Unset: return nullptr;
        case Value::Empty: H = ""; break;
        case Value::DirA: H = DirA; break;
        case Value::DirAWithSep: H = DirA + "\\"; break;
        case Value::DirB: H = DirB; break;
        case Value::DirC: H = DirC; break;
        case Value::File: H = File; break;
        case Value::Nothing: H = Temp.Path() + "\\nothing"; break;
        case Value::RelativeDirA: H = "a"; break;
        }
        return H.c_str();
    };
    // The three scoped variables are declared inside the loop, so each case starts from the
    // environment as it was before the loop.
    for (const TempRootCase& Case : TempRootCases) {
        SCOPED_TRACE(Case.Name);
        ScopedEnvironmentVariable Tmp("TMP", Text(Case.Tmp));
        ScopedEnvironmentVariable TempVar("TEMP", Text(Case.Temp));
        ScopedEnvironmentVariable UserProfile("USERPROFILE", Text(Case.UserProfile));
        std::string Expected;
        switch (NT ? Case.OnNT : Case.On9x) {
        case Root::A: Expected = DirA; break;
        case Root::B: Expected = DirB; break;
        case Root::C: Expected = DirC; break;
        case Root::Windows: Expected = SystemWindowsDirectory(); break;
        }
        // The root always ends in exactly one separator, even when TMP already carries one.
        EXPECT_EQ(ChooseTempRoot(), Expected + "\\");
    }
}

TEST(ChooseTempRoot, NTFamily)
{
    // Fills WindowsPlatformId, which must be read before the assertion.
    ReadWindowsPlatformId();
    ASSERT_EQ(WindowsPlatformId, PlatformNT);
    RunTempRootCases(true);
}

// Run only in the copy that Wine presents as Windows 98 (platform id 1), on a system
// without the NT family's functions.
TEST(DISABLED_Win98TempRoot, NineXFamilySkipsUserProfile)
{
    NtCreateFileHidden NineX;
    ReadWindowsPlatformId();
    ASSERT_EQ(WindowsPlatformId, 1u);
    RunTempRootCases(false);
}

} // namespace
