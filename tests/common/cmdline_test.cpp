// Splitting of the command line into arguments.
#include <gtest/gtest.h>

#include <windows.h>
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "common/cmdline.h"
#include "common/platform.h"
#include "support/code_page.h"
#include "support/import_slot.h"
#include "support/platform_as.h"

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

// The system's answers for the executable's path, as a test asks: the path (ModulePath; empty:
// the call fails), cut to the buffer as Windows cuts it from Vista on (with a null in the
// buffer's last place) or before (without), or, for the ANSI answer, as a double-byte code
// page may (one byte short of the buffer, without the first byte of a character of two).
enum class Cut { WithNull, WithoutNull, HalfCharacter };
std::wstring ModulePath;
Cut CutAs = Cut::WithNull;

template <class Char>
DWORD AnswerModulePath(const std::basic_string<Char>& Path, Char* Buffer, DWORD Size)
{
    if (Path.empty()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    if (Path.size() < Size) {
        std::copy(Path.begin(), Path.end(), Buffer);
        Buffer[Path.size()] = 0;
        return static_cast<DWORD>(Path.size());
    }
    std::copy(Path.begin(), Path.begin() + Size, Buffer);
    if (CutAs == Cut::HalfCharacter) {
        Buffer[Size - 2] = 0;
        return Size - 2;
    }
    if (CutAs == Cut::WithNull) {
        Buffer[Size - 1] = 0;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
    }
    return Size;
}

LOADER_IMPORT_SLOT_STDCALL(GetModuleFileNameASlot, GetModuleFileNameA, 12);

DWORD WINAPI AnsweringGetModuleFileNameA(HMODULE, LPSTR Buffer, DWORD Size)
{
    // The tests' paths are ASCII apart from their last character, which the ANSI answer
    // spells with a look-alike, as the system does.
    std::string Path(ModulePath.begin(), ModulePath.end());
    if (!ModulePath.empty() && ModulePath.back() > 0x7F)
        Path.back() = 'L';
    return AnswerModulePath(Path, Buffer, Size);
}

DWORD WINAPI AnsweringGetModuleFileNameW(HMODULE, LPWSTR Buffer, DWORD Size)
{
    return AnswerModulePath(ModulePath, Buffer, Size);
}

LOADER_IMPORT_SLOT_STDCALL(GetProcAddressSlot, GetProcAddress, 8);
using TGetProcAddress = FARPROC(WINAPI*)(HMODULE, LPCSTR);
TGetProcAddress RealGetProcAddress = nullptr;
bool WideMissing = false;

FARPROC WINAPI AnsweringGetProcAddress(HMODULE Module, LPCSTR Name)
{
    if (reinterpret_cast<uintptr_t>(Name) <= 0xFFFF || std::string(Name) != "GetModuleFileNameW")
        return RealGetProcAddress(Module, Name);
    if (WideMissing) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&AnsweringGetModuleFileNameW));
}

// The loader's own path is the system's whole answer or nothing: a path cut to the buffer, or
// spelt with a look-alike letter, names another file (a shorter or another name in the same
// folder), which must never be opened as the loader's own. The NT family is asked in UTF-16,
// the 9x family in its own code page.
TEST(CommandLine, OwnPathIsWholeOrEmpty)
{
    ScopedImport HookAnsi(GetModuleFileNameASlot, reinterpret_cast<void*>(&AnsweringGetModuleFileNameA));
    ScopedImport HookLookup(GetProcAddressSlot, reinterpret_cast<void*>(&AnsweringGetProcAddress));
    RealGetProcAddress = reinterpret_cast<TGetProcAddress>(HookLookup.Original());
    const std::wstring Folder = L"C:\\" + std::wstring(240, L'f') + L"\\";
    const auto OfLength = [&](size_t Length) { return Folder + std::wstring(Length - Folder.size(), L'a'); };
    const std::wstring Foreign = OfLength(258) + L"\x0141";
    const struct {
        const char* What;
        uint32_t Platform;
        std::wstring Path;
        Cut CutAs;
        bool WideMissing;
        bool Whole;     // else no path at all
    } Cases[] = {
        {"NT family, a short path", PlatformNT, L"C:\\setup\\setup.exe", Cut::WithNull, false, true},
        {"NT family, 259 characters, the longest that can be opened", PlatformNT, OfLength(259), Cut::WithNull, false,
         true},
        {"NT family, 260 characters", PlatformNT, OfLength(260), Cut::WithNull, false, false},
        {"NT family, longer, cut with a null", PlatformNT, OfLength(300), Cut::WithNull, false, false},
        {"NT family, longer, cut without a null", PlatformNT, OfLength(300), Cut::WithoutNull, false, false},
        {"NT family, a letter the code page cannot spell", PlatformNT, Foreign, Cut::WithNull, false, false},
        {"NT family, no answer", PlatformNT, L"", Cut::WithNull, false, false},
        {"NT family, no way to ask in UTF-16", PlatformNT, L"C:\\setup\\setup.exe", Cut::WithNull, true, false},
        {"9x family, a short path", 1, L"C:\\setup\\setup.exe", Cut::WithNull, false, true},
        {"9x family, 259 bytes", 1, OfLength(259), Cut::WithNull, false, true},
        {"9x family, 260 bytes", 1, OfLength(260), Cut::WithNull, false, false},
        {"9x family, longer, cut with a null", 1, OfLength(300), Cut::WithNull, false, false},
        {"9x family, longer, cut without a null", 1, OfLength(300), Cut::WithoutNull, false, false},
        {"9x family, longer, cut before a character of two bytes", 1, OfLength(300), Cut::HalfCharacter, false, false},
        {"9x family, no answer", 1, L"", Cut::WithNull, false, false},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.What);
        PlatformAs Family(C.Platform);
        ModulePath = C.Path;
        CutAs = C.CutAs;
        WideMissing = C.WideMissing;
        const std::string Own = ArgumentAt(0);
        const std::string Expected = C.Whole ? std::string(C.Path.begin(), C.Path.end()) : std::string();
        EXPECT_EQ(Own, Expected) << "the loader's path was given as " << Own.size() << " bytes";
    }
}

// Under a double-byte code page the path is counted in bytes, as the calls that open it count:
// 258 characters, of which two take two bytes each, are 260 bytes and too long.
class Cp936CommandLine : public CodePage936Test {};

TEST_F(Cp936CommandLine, OwnPathIsCountedInBytes)
{
    ScopedImport HookLookup(GetProcAddressSlot, reinterpret_cast<void*>(&AnsweringGetProcAddress));
    RealGetProcAddress = reinterpret_cast<TGetProcAddress>(HookLookup.Original());
    PlatformAs Nt(PlatformNT);
    WideMissing = false;
    CutAs = Cut::WithNull;
    const std::wstring Folder = L"C:\\\x4E2D\x6587\\";     // two characters of two bytes each
    for (const size_t Characters : {257, 258, 259}) {
        SCOPED_TRACE(std::to_string(Characters) + " characters");
        ModulePath = Folder + std::wstring(Characters - Folder.size(), L'a');
        const std::string Own = ArgumentAt(0);
        if (Characters + 2 < MAX_PATH)
            EXPECT_EQ(Own, "C:\\\xd6\xd0\xce\xc4\\" + std::string(Characters - Folder.size(), 'a'));
        else
            EXPECT_EQ(Own, "") << "a path of " << Characters + 2 << " bytes was taken";
    }
}

} // namespace
