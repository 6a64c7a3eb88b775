// Splitting of the command line into arguments.
#include <gtest/gtest.h>

#include <windows.h>
#include <cstring>
#include <string>
#include <vector>

#include "common/cmdline.h"
#include "support/import_slot.h"

namespace {

std::vector<std::string> AllArguments(const char* CommandLine)
{
    std::vector<std::string> Result;
    const int Count = CountArgumentsOf(CommandLine);
    for (int I = 1; I <= Count; ++I)
        Result.push_back(ArgumentOf(CommandLine, I));
    return Result;
}

struct SplitCase {
    const char* CommandLine;
    const char* Tail;
    std::vector<std::string> Arguments;
};

const SplitCase SplitCases[] = {
    {"prog.exe", "", {}},
    {"prog.exe   ", "", {}},
    {"\"C:\\Program Files\\prog.exe\" /a", "/a", {"/a"}},
    {"C:\\Pro\"gram Fi\"les\\prog.exe  x", "x", {"x"}},
    {"prog a \t\r\n b  ", "a \t\r\n b  ", {"a", "b"}},
    {"prog \"a b\"", "\"a b\"", {"a b"}},
    {"prog a\"b c\"d", "a\"b c\"d", {"ab cd"}},
    {"prog \"\" x", "\"\" x", {"x"}},
    {"prog \"\"   \"\" x \"\"", "\"\"   \"\" x \"\"", {"x"}},
    {"prog \"a\"\"b\"", "\"a\"\"b\"", {"ab"}},
    {"prog x \"open rest  of line", "x \"open rest  of line", {"x", "open rest  of line"}},
    {"prog x \"", "x \"", {"x"}},
    {"prog a\\\"b c\"", "a\\\"b c\"", {"a\\b c"}},
    {"prog \xB0\x5C \xC4\xE3", "\xB0\x5C \xC4\xE3", {"\xB0\x5C", "\xC4\xE3"}},
};

TEST(CommandLine, SplitsTailAndArguments)
{
    for (const SplitCase& Case : SplitCases) {
        SCOPED_TRACE(Case.CommandLine);
        EXPECT_EQ(CommandLineTailOf(Case.CommandLine), Case.Tail);
        EXPECT_EQ(AllArguments(Case.CommandLine), Case.Arguments);
    }
}

TEST(CommandLine, ArgumentOutsideTheListIsEmpty)
{
    const char* Line = "prog a b";
    EXPECT_EQ(ArgumentOf(Line, 2), "b");
    EXPECT_EQ(ArgumentOf(Line, 3), "");
    EXPECT_EQ(ArgumentOf(Line, -1), "");
    EXPECT_EQ(ArgumentOf("prog", 1), "");
}

TEST(CommandLine, ScanArgumentMeasuresWithoutCopyingAndStopsAtBlank)
{
    const char* Text = "ab\"c d\"e rest";
    int32_t Len = -1;
    const char* End = ScanArgument(Text, nullptr, Len);
    EXPECT_EQ(Len, 6);
    EXPECT_EQ(End, Text + 8);
    char Buffer[16] = {};
    End = ScanArgument(Text, Buffer, Len);
    EXPECT_EQ(std::string(Buffer, static_cast<size_t>(Len)), "abc de");
    EXPECT_EQ(*End, ' ');
}

TEST(CommandLine, NextArgumentReturnsPositionBehindIt)
{
    const char* Text = "  \"\" one two";
    std::string Arg;
    const char* P = NextArgument(Text, Arg);
    EXPECT_EQ(Arg, "one");
    P = NextArgument(P, Arg);
    EXPECT_EQ(Arg, "two");
    P = NextArgument(P, Arg);
    EXPECT_EQ(Arg, "");
    EXPECT_EQ(*P, '\0');
}

TEST(CommandLine, ProcessOperationsReadTheRealCommandLine)
{
    // The test program's own command line: the operations agree with the text versions.
    const char* Line = GetCommandLineA();
    EXPECT_EQ(CommandLineTail(), CommandLineTailOf(Line));
    EXPECT_EQ(CountArguments(), CountArgumentsOf(Line));
    char Module[MAX_PATH];
    const DWORD N = GetModuleFileNameA(nullptr, Module, MAX_PATH);
    ASSERT_GT(N, 0u);
    EXPECT_EQ(ArgumentAt(0), std::string(Module, N));
    EXPECT_EQ(ArgumentAt(CountArguments() + 1), "");
}

// GetModuleFileNameA as a test asks: the path it gives (its bytes, as many as fit), what it
// returns, and whether it ends the buffer with a null where the path is cut.
LOADER_IMPORT_SLOT_STDCALL(GetModuleFileNameASlot, GetModuleFileNameA, 12);
std::string ModulePath;
bool NullWhenCut = false;

DWORD WINAPI AnsweringGetModuleFileNameA(HMODULE, LPSTR Buffer, DWORD Size)
{
    if (ModulePath.empty()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    if (ModulePath.size() < Size) {
        std::memcpy(Buffer, ModulePath.c_str(), ModulePath.size() + 1);
        return static_cast<DWORD>(ModulePath.size());
    }
    // Cut to the buffer: from Windows Vista on with a null in its last byte and
    // ERROR_INSUFFICIENT_BUFFER, before without either.
    std::memcpy(Buffer, ModulePath.data(), Size);
    if (NullWhenCut) {
        Buffer[Size - 1] = '\0';
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
    }
    return Size;
}

// The loader's own path is the system's whole answer or nothing: a path cut to the buffer
// names another file (a shorter name in the same folder), which must never be opened as the
// loader's own.
TEST(CommandLine, OwnPathIsWholeOrEmpty)
{
    ScopedImport Hook(GetModuleFileNameASlot, reinterpret_cast<void*>(&AnsweringGetModuleFileNameA));
    const std::string Folder = "C:\\" + std::string(240, 'f') + "\\";
    const struct {
        const char* What;
        std::string Path;
        bool NullWhenCut;
        std::string Expected;
    } Cases[] = {
        {"a short path", "C:\\setup\\setup.exe", false, "C:\\setup\\setup.exe"},
        {"259 bytes, the longest that fits", Folder + std::string(259 - Folder.size(), 'a'), false,
         Folder + std::string(259 - Folder.size(), 'a')},
        {"260 bytes, cut with a null", Folder + std::string(260 - Folder.size(), 'a'), true, ""},
        {"260 bytes, cut without a null", Folder + std::string(260 - Folder.size(), 'a'), false, ""},
        {"far longer, cut with a null", Folder + std::string(300 - Folder.size(), 'a'), true, ""},
        {"no answer", "", false, ""},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.What);
        ModulePath = C.Path;
        NullWhenCut = C.NullWhenCut;
        const std::string Own = ArgumentAt(0);
        EXPECT_EQ(Own, C.Expected) << "the loader's path was given as " << Own.size() << " bytes";
    }
}

} // namespace
