/*
 * Tests the path helpers. A shared table checks the root prefix length, the stripping of trailing
 * separators and the adding of one, for drive, UNC, rooted and relative texts, each run once with
 * slashes and once with backslashes. Further tests measure characters, expand relative names
 * against the current directory, give input back when the system call fails, and query attributes
 * in a temporary tree. Code page 936 cases check that a double-byte character whose trail byte is
 * 0x5C is not taken for a separator.
 */
#include "common/paths.h"

#include <gtest/gtest.h>

#include "test_helpers.h"
#include "support/files.h"
#include "support/scoped_environment.h"

namespace {

// Ensured tells whether EnsureTrailingSeparator appends a backslash or leaves the text alone.
enum class Ensured { Gains, Unchanged };

struct PrefixCase {
    const char* Text; // written with slashes; also run with backslashes
    // RootPrefixLength with true: the separator after a drive or a leading separator counts ("C:/"
    // gives 3, "/" gives 1).
    int PrefixKeep;
    // RootPrefixLength with false: that separator is left out ("C:/" gives 2, "/" gives 0). UNC
    // prefixes are the same either way.
    int PrefixNoKeep;
    const char* Stripped; // nullptr: unchanged
    Ensured Ensure;
};

const PrefixCase PrefixCases[] = {
    {"//server/share/dir", 14, 14, nullptr, Ensured::Gains},
    {"//server/share/", 14, 14, "//server/share", Ensured::Unchanged},
    {"//server/share//", 14, 14, "//server/share", Ensured::Unchanged},
    {"//server", 8, 8, nullptr, Ensured::Gains},
    {"//server/", 9, 9, nullptr, Ensured::Unchanged},
    {"//", 2, 2, nullptr, Ensured::Unchanged},
    {"///server/share", 9, 9, nullptr, Ensured::Gains},
    {"//server//share/dir", 15, 15, nullptr, Ensured::Gains},
    {"C:", 2, 2, nullptr, Ensured::Gains},
    {"C:/", 3, 2, nullptr, Ensured::Unchanged},
    {"C://", 3, 2, "C:/", Ensured::Unchanged},
    {"C:/dir//", 3, 2, "C:/dir", Ensured::Unchanged},
    {"C:x", 2, 2, nullptr, Ensured::Gains},
    {"/", 1, 0, nullptr, Ensured::Unchanged},
    {"/dir/", 1, 0, "/dir", Ensured::Unchanged},
    {"dir/", 0, 0, "dir", Ensured::Unchanged},
    {"ab:", 0, 0, nullptr, Ensured::Gains},
    {"", 0, 0, nullptr, Ensured::Unchanged},
    {"1:/x", 3, 2, nullptr, Ensured::Gains}, // any first character makes a drive
    {"dir/sub///", 0, 0, "dir/sub", Ensured::Unchanged},
};

std::string WithSeparator(const char* Text, char Separator)
{
    std::string S = Text;
    // Only '/' is replaced, so each run uses one kind of separator; mixed separators are tested on
    // their own below.
    for (char& C : S)
        if (C == '/')
            C = Separator;
    return S;
}

TEST(RootPrefixAndSeparators, EdgeCaseTableWithBothSeparators)
{
    for (const PrefixCase& Case : PrefixCases) {
        for (char Separator : {'/', '\\'}) {
            const std::string S = WithSeparator(Case.Text, Separator);
            SCOPED_TRACE("text: \"" + S + "\"");
            EXPECT_EQ(RootPrefixLength(S, true), Case.PrefixKeep);
            EXPECT_EQ(RootPrefixLength(S, false), Case.PrefixNoKeep);
            EXPECT_EQ(StripTrailingSeparators(S),
                      Case.Stripped ? WithSeparator(Case.Stripped, Separator) : S);
            // The separator added is a backslash even in slash-form text, so "//server" becomes
            // "//server\".
            EXPECT_EQ(EnsureTrailingSeparator(S), Case.Ensure == Ensured::Gains ? S + "\\" : S);
        }
    }
}

TEST(RootPrefixAndSeparators, MixedSeparatorsCountAlike)
{
    // A slash and a backslash each count as a separator: 2 + 6 + 1 + 5 gives 14.
    EXPECT_EQ(RootPrefixLength("\\/server\\share/dir", true), 14);
    EXPECT_EQ(StripTrailingSeparators("C:\\dir/\\/"), "C:\\dir");
    // Two separators form a UNC start whose whole length is root, so nothing can be stripped.
    EXPECT_EQ(StripTrailingSeparators("\\/"), "\\/"); // the UNC root is never cut
}

TEST(CharsAndLastChar, SingleByteCodePageTexts)
{
    // Empty text has no last character, so the pointer is null.
    EXPECT_EQ(LastCharPointer(""), nullptr);
    const std::string S = "abc";
    EXPECT_EQ(LastCharPointer(S), S.c_str() + 2);
    EXPECT_EQ(CharByteCountAt(S, 1), 1);
    // Positions are counted from 1, so position 3 of "abc" is 'c'.
    EXPECT_EQ(CharByteCountAt(S, 3), 1);
}

TEST(ExpandFullPath, ResolvesRelativeNamesAgainstTheCurrentDirectory)
{
    TempTree Temp{"commontest"};
    Temp.MakeDirectory("sub");
    ScopedCurrentDirectory Cwd(Temp.Path());
    // Cwd makes Temp the current directory, so relative names resolve under it.
    EXPECT_EQ(ExpandFullPath("sub"), Temp.Path() + "\\sub");
    // "." and ".." are resolved, and the trailing backslash is kept.
    EXPECT_EQ(ExpandFullPath("sub\\..\\sub\\.\\x\\"), Temp.Path() + "\\sub\\x\\");
    // A full path needs no existing file; its slashes become backslashes and its ".." is resolved.
    EXPECT_EQ(ExpandFullPath("C:/a/b/../c"), "C:\\a\\c");
}

TEST(ExpandFullPath, GivesTheInputBackWhenTheCallFails)
{
    EXPECT_EQ(ExpandFullPath(""), "");
    // Wine's GetFullPathNameA fails for full paths of MAX_PATH characters or more, so a long
    // path (far below the 4096-byte buffer) already comes back unchanged there; the input
    // "Q:x" uses the per-drive directory "=Q:" to make the full path long.
    ScopedEnvironmentVariable DriveDir("=Q:", nullptr);
    // Lengths lie around MAX_PATH (260) and the helper's 4096-byte buffer. Dir is 3 + (Length - 5)
    // bytes, and "\x" adds 2, so the full path is Length bytes long; for 200, Dir is 198 bytes.
    for (size_t Length : {200u, 259u, 260u, 4095u, 4096u, 5000u}) {
        SCOPED_TRACE(Length);
        const std::string Dir = "Q:\\" + std::string(Length - 5, 'd'); // + "\x" = Length
        ASSERT_TRUE(SetEnvironmentVariableA("=Q:", Dir.c_str()));
        char Probe[8192];
        char* FilePart;
        // Asking the system directly with a larger buffer shows whether this system can expand the
        // name at all. The expectation then follows that answer rather than a fixed limit.
        const DWORD Needed = GetFullPathNameA("Q:x", sizeof(Probe), Probe, &FilePart);
        const std::string Result = ExpandFullPath("Q:x");
        // The helper gives the expansion only when it fits its 4096-byte buffer with the
        // terminating NUL; otherwise it returns its input.
        if (Needed > 0 && Needed < 4096) {
            EXPECT_EQ(Result, Dir + "\\x");
        } else {
            EXPECT_EQ(Result, "Q:x");
        }
        if (Length < 260) { // what any system gives
            EXPECT_EQ(Result.size(), Length);
        }
        if (Length >= 4096) {
            EXPECT_EQ(Result, "Q:x");
        }
    }
}

// Trailing separators, even the mixed "\/\", still find the directory, and "C:" counts as an
// existing directory. QueryPathAttributes gives INVALID_FILE_ATTRIBUTES exactly for the paths that
// do not exist.
TEST(PathAttributes, DirectoriesAndFilesWithAndWithoutTrailingSeparators)
{
    TempTree Temp{"commontest"};
    const std::string Dir = Temp.MakeDirectory("dir");
    const std::string File = Temp.MakeFile("file.txt");
    const std::string Missing = Temp.Path() + "\\missing";
    struct {
        std::string Path;
        bool Directory;
        bool Exists;
    } const Cases[] = {
        {Dir, true, true},
        {Dir + "\\", true, true},
        {Dir + "\\/\\", true, true},
        {Dir + "/", true, true},
        {File, false, true},
        {Missing, false, false},
        {Missing + "\\", false, false},
        {"", false, false},
        {"C:\\", true, true},
        {"C:", true, true},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Path);
        EXPECT_EQ(IsExistingDirectory(Case.Path), Case.Directory);
        EXPECT_EQ(IsExistingPath(Case.Path), Case.Exists);
        EXPECT_EQ(QueryPathAttributes(Case.Path) == INVALID_FILE_ATTRIBUTES, !Case.Exists);
    }
}

// Double-byte behaviour under code page 936. 0x95 0x5C is a double-byte character whose second
// byte is the backslash; 0x81 is a lead byte.
class Cp936Paths : public CodePage936Test {};

TEST_F(Cp936Paths, CharacterMeasuring)
{
    const std::string S = "a\x95\x5C" "b\x81";
    EXPECT_EQ(CharByteCountAt(S, 1), 1);
    // Position 2 is the lead byte 0x95, so its character takes two bytes, the 0x5C with it.
    EXPECT_EQ(CharByteCountAt(S, 2), 2);
    EXPECT_EQ(CharByteCountAt(S, 5), 1); // a lead byte in the last position counts as one
    EXPECT_EQ(LastCharPointer(S), S.c_str() + 4);
    const std::string T = "ab\x95\x5C";
    // The last character starts at the lead byte, not at its 0x5C trail byte.
    EXPECT_EQ(LastCharPointer(T), T.c_str() + 2);
}

TEST_F(Cp936Paths, DoubleByteCharactersInRootsAndAtTheEnd)
{
    const PrefixCase Cases[] = {
        {"\x95\x40:/x", 4, 3, nullptr, Ensured::Gains},
        {"\x81:", 0, 0, nullptr, Ensured::Gains}, // the colon is the lead byte's second byte
        {"//abc/\x95\x5C/x", 8, 8, nullptr, Ensured::Gains},
        {"//abc/\x95\x5C/", 8, 8, "//abc/\x95\x5C", Ensured::Unchanged},
        {"//abc/\x95\x5C", 8, 8, nullptr, Ensured::Gains},
        {"C:/dir/\x95\x5C", 3, 2, nullptr, Ensured::Gains},
        {"C:/dir/\x95\x5C//", 3, 2, "C:/dir/\x95\x5C", Ensured::Unchanged},
        {"\x95\x5C", 0, 0, nullptr, Ensured::Gains},
        {"dir/\x81", 0, 0, nullptr, Ensured::Gains}, // a lone lead byte at the end
    };
    for (const PrefixCase& Case : Cases) {
        const std::string S = Case.Text;
        SCOPED_TRACE("text: \"" + S + "\"");
        EXPECT_EQ(RootPrefixLength(S, true), Case.PrefixKeep);
        EXPECT_EQ(RootPrefixLength(S, false), Case.PrefixNoKeep);
        EXPECT_EQ(StripTrailingSeparators(S), Case.Stripped ? Case.Stripped : S);
        EXPECT_EQ(EnsureTrailingSeparator(S), Case.Ensure == Ensured::Gains ? S + "\\" : S);
    }
}

} // namespace
