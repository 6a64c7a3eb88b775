/*
 * Tests the registry helpers against the real registry of the process. ParseInteger reads "$"
 * followed by hex digits. ReadRegistryText is checked on values written under a key that belongs
 * to this process, and OpenRegistryKeyInView is checked on the two registry views.
 * DetectUiLanguage is steered through the UiLanguageProcLookup hook: a fake either supplies
 * GetUserDefaultUILanguage or finds nothing, and finding nothing sends it down a registry road
 * that the platform id picks. The cases that take that road call ReadWindowsPlatformId first.
 */
#include "common/registry.h"

#include <gtest/gtest.h>

#include "common/platform.h"
#include "test_helpers.h"
#include "support/scoped_environment.h"
#include "support/nt_functions.h"

using namespace std::string_literals;

namespace {

// The NT road reads the value "Locale" under HKEY_USERS. The other road reads the default value of
// this key under HKEY_CURRENT_USER.
const char NtLocaleKey[] = ".DEFAULT\\Control Panel\\International";
const char NineXLocaleKey[] = "Control Panel\\Desktop\\ResourceLocale";

// The cases show the rules: leading zeros do not count toward the eight-digit limit, and the text
// ends at its first NUL. Any blank, sign, "0x" or non-hex character refuses the whole text.
TEST(ParseInteger, DollarAndOneToEightSignificantHexDigits)
{
    struct {
        std::string Text;
        bool Ok;
        uint32_t Value;
    } const Cases[] = {
        {"$0409", true, 0x409},
        {"$0804", true, 0x804},
        {"$fFfF", true, 0xFFFF},
        {"$FFFFFFFF", true, 0xFFFFFFFF},
        {"$000000000409", true, 0x409}, // nine leading zeros do not count
        {"$00000000000000", true, 0},
        {"$0409\0zz"s, true, 0x409}, // the text ends at its first NUL
        {"$123456789", false, 0},    // nine significant digits
        {"$100000000", false, 0},
        {"$", false, 0},
        {"$\0" "1"s, false, 0},
        {"", false, 0},
        {"0409", false, 0},
        {"$ 0409", false, 0},
        {"$0409 ", false, 0},
        {"$0x409", false, 0},
        {"$-409", false, 0},
        {"$+409", false, 0},
        {"$40g", false, 0},
        {"$$409", false, 0},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE("text: \"" + Case.Text + "\"");
        // The sentinel shows that a refused text leaves Value as it was.
        uint32_t Value = 0xDEADBEEF;
        EXPECT_EQ(ParseInteger(Case.Text, Value), Case.Ok);
        EXPECT_EQ(Value, Case.Ok ? Case.Value : 0xDEADBEEF);
    }
}

// A key of its own under HKEY_CURRENT_USER for the read tests, removed afterwards.
std::string TestKeyPath()
{
    // The process id keeps test runs that overlap apart, each in its own key.
    return "Software\\LoaderCommonTests-" + std::to_string(GetCurrentProcessId());
}

TEST(ReadRegistryText, TypesTrailingAndEmbeddedNuls)
{
    const std::string Untouched = "untouched";
    // TypeA and TypeB are the two value types the call accepts, and any other type returns false
    // with Text untouched. Trailing NULs are dropped and embedded ones kept. For REG_MULTI_SZ each
    // string keeps its terminator, so "a\0b\0\0" and the unterminated "a\0b" both give "a\0b\0".
    struct {
        const char* Name;
        DWORD Type;
        std::string Data;
        DWORD TypeA, TypeB;
        bool Ok;
        std::string Text;
    } const Cases[] = {
        {"sz", REG_SZ, "0409\0"s, REG_SZ, REG_EXPAND_SZ, true, "0409"},
        {"sz two nuls", REG_SZ, "0409\0\0"s, REG_SZ, REG_EXPAND_SZ, true, "0409"},
        {"sz without nul", REG_SZ, "0409", REG_SZ, REG_EXPAND_SZ, true, "0409"},
        {"sz nuls only", REG_SZ, "\0\0"s, REG_SZ, REG_EXPAND_SZ, true, ""},
        {"sz no data", REG_SZ, "", REG_SZ, REG_EXPAND_SZ, true, ""},
        {"sz embedded nul", REG_SZ, "0409\0zz\0"s, REG_SZ, REG_EXPAND_SZ, true, "0409\0zz"s},
        {"expand sz", REG_EXPAND_SZ, "%SystemRoot%\0"s, REG_SZ, REG_EXPAND_SZ, true,
         "%SystemRoot%"},
        {"dword refused", REG_DWORD, "\x09\x04\0\0"s, REG_SZ, REG_EXPAND_SZ, false, Untouched},
        {"multi sz refused", REG_MULTI_SZ, "a\0b\0\0"s, REG_SZ, REG_EXPAND_SZ, false, Untouched},
        {"multi sz", REG_MULTI_SZ, "a\0b\0\0"s, REG_MULTI_SZ, REG_SZ, true, "a\0b\0"s},
        {"multi sz unterminated", REG_MULTI_SZ, "a\0b"s, REG_SZ, REG_MULTI_SZ, true, "a\0b\0"s},
        {"multi sz nuls only", REG_MULTI_SZ, "\0\0"s, REG_MULTI_SZ, REG_SZ, true, ""},
        {"binary", REG_BINARY, "ab\0c\0\0"s, REG_BINARY, REG_NONE, true, "ab\0c"s},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        // The scope is made anew for each case, so the value, and the key if it was created, go
        // away at the end of each pass.
        ScopedRegistryValue Value(HKEY_CURRENT_USER, TestKeyPath(), "value");
        Value.Set(Case.Type, Case.Data);
        HKEY Key;
        ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, TestKeyPath().c_str(), 0, KEY_QUERY_VALUE, &Key),
                  ERROR_SUCCESS);
        std::string Text = Untouched;
        EXPECT_EQ(ReadRegistryText(Key, "value", Text, Case.TypeA, Case.TypeB), Case.Ok);
        EXPECT_EQ(Text, Case.Text);
        RegCloseKey(Key);
    }
}

TEST(ReadRegistryText, DefaultValueAndMissingValue)
{
    // An empty name addresses the key's default value.
    ScopedRegistryValue Default(HKEY_CURRENT_USER, TestKeyPath(), "");
    Default.Set(REG_SZ, "0804\0"s);
    HKEY Key;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, TestKeyPath().c_str(), 0, KEY_QUERY_VALUE, &Key),
              ERROR_SUCCESS);
    std::string Text = "old";
    EXPECT_TRUE(ReadRegistrySzText(Key, "", Text));
    EXPECT_EQ(Text, "0804");
    Text = "old";
    // A missing value returns false and leaves Text as it was.
    EXPECT_FALSE(ReadRegistrySzText(Key, "missing", Text));
    EXPECT_EQ(Text, "old");
    RegCloseKey(Key);
}

TEST(OpenRegistryKeyInView, ViewSelector)
{
    // The two registry views hold different ProgramFilesDir values. A 64-bit process sees the
    // 64-bit view unless KEY_WOW64_32KEY asks for the other one; a 32-bit process on 64-bit
    // Windows sees the 32-bit view unless KEY_WOW64_64KEY (View 2) asks for the other one.
    BOOL Wow64 = FALSE;
    IsWow64Process(GetCurrentProcess(), &Wow64);
    if (sizeof(void*) == 4 && !Wow64)
        GTEST_SKIP() << "32-bit Windows has one registry view: the view selector cannot be told apart";
    const char* const Native = "C:\\Program Files";
    const char* const X86 = "C:\\Program Files (x86)";
    // This is what a process sees without any view flag: a 64-bit process gets the native folder,
    // a 32-bit one under WOW64 gets the x86 folder.
    const char* const Default = sizeof(void*) == 8 ? Native : X86;
    const char SubKey[] = "Software\\Microsoft\\Windows\\CurrentVersion";
    struct {
        uint8_t View;
        REGSAM Access;
        const char* ProgramFiles;
    } const Cases[] = {
        {0, KEY_QUERY_VALUE, Default},
        {0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, X86},
        {1, KEY_QUERY_VALUE | KEY_WOW64_32KEY, X86},
        {1, KEY_QUERY_VALUE, Default},
        {2, KEY_QUERY_VALUE, Native},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(std::to_string(Case.View) + " " + std::to_string(Case.Access));
        HKEY Key = nullptr;
        ASSERT_EQ(OpenRegistryKeyInView(Case.View, HKEY_LOCAL_MACHINE, SubKey, 0, Case.Access, Key),
                  ERROR_SUCCESS);
        std::string Text;
        EXPECT_TRUE(ReadRegistrySzText(Key, "ProgramFilesDir", Text));
        EXPECT_EQ(Text, Case.ProgramFiles);
        RegCloseKey(Key);
    }
}

TEST(OpenRegistryKeyInView, PassesTheErrorOn)
{
    HKEY Key = nullptr;
    // The error from opening the key comes back unchanged instead of being turned into a boolean.
    EXPECT_EQ(OpenRegistryKeyInView(0, HKEY_CURRENT_USER, "Software\\LoaderNoSuchKey", 0,
                                    KEY_QUERY_VALUE, Key),
              ERROR_FILE_NOT_FOUND);
}

// GetUserDefaultUILanguage stand-ins for the look-up hook.
HMODULE LookedUpModule;
// These are written by the fake look-ups and read back by the tests.
std::string LookedUpName;
LANGID FakeLanguage;
int FakeCalls;

LANGID WINAPI FakeGetUserDefaultUILanguage()
{
    // Counting the calls lets the test check that the function is asked exactly once per
    // detection.
    ++FakeCalls;
    return FakeLanguage;
}

FARPROC WINAPI LookUpFake(HMODULE Module, LPCSTR Name)
{
    LookedUpModule = Module;
    LookedUpName = Name;
    // A function pointer of another type is cast through void* to become a FARPROC.
    return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(FakeGetUserDefaultUILanguage));
}

// Like a kernel32 that lacks the function.
FARPROC WINAPI LookUpNothing(HMODULE Module, LPCSTR Name)
{
    LookedUpModule = Module;
    LookedUpName = Name;
    return nullptr;
}

// Swaps UiLanguageProcLookup for the life of the scope and puts the previous hook back, so scopes
// that nest undo in reverse order.
class ScopedProcLookup {
public:
    explicit ScopedProcLookup(TProcLookup Lookup) : Old(UiLanguageProcLookup)
    {
        UiLanguageProcLookup = Lookup;
    }
    ~ScopedProcLookup() { UiLanguageProcLookup = Old; }

private:
    TProcLookup Old;
};

TEST(DetectUiLanguage, AsksKernel32WhenItHasTheFunction)
{
    // No hook is swapped in here, so the result must match the real kernel32 function.
    EXPECT_EQ(DetectUiLanguage(), GetUserDefaultUILanguage());

    // The function's result comes back unchanged, 0 included, and the registry is not read
    // (it holds a valid locale here).
    ReadWindowsPlatformId();
    ScopedRegistryValue Locale(HKEY_USERS, NtLocaleKey, "Locale");
    Locale.Set(REG_SZ, "0407\0"s);
    ScopedProcLookup Lookup(LookUpFake);
    // 0 and 0xFFFF come back as they are. They do not send detection to the registry, which here
    // would give 0x407.
    for (LANGID Language : {0x0804, 0, 0xFFFF}) {
        FakeLanguage = Language;
        FakeCalls = 0;
        LookedUpModule = nullptr;
        EXPECT_EQ(DetectUiLanguage(), Language);
        EXPECT_EQ(FakeCalls, 1);
        EXPECT_EQ(LookedUpModule, GetModuleHandleA("kernel32.dll"));
        EXPECT_EQ(LookedUpName, "GetUserDefaultUILanguage");
    }
}

// Language is the expected result of DetectUiLanguage, and 0 where the text is refused.
struct LocaleCase {
    const char* Name;
    DWORD Type; // REG_NONE: the value is missing
    std::string Data;
    uint32_t Language;
};

// These follow ParseInteger's rules without the "$". A REG_EXPAND_SZ value is read but never
// expanded: "%LOADER_TEST_LOCALE%" gives 0 even though that variable holds "0409".
const LocaleCase LocaleCases[] = {
    {"0409", REG_SZ, "0409\0"s, 0x409},
    {"0804", REG_SZ, "0804\0"s, 0x804},
    {"mixed case", REG_SZ, "fFfF\0"s, 0xFFFF},
    {"eight digits", REG_SZ, "00000409\0"s, 0x409},
    {"nine leading zeros", REG_SZ, "000000000409\0"s, 0x409},
    {"nine significant digits", REG_SZ, "123456789\0"s, 0},
    {"blank before", REG_SZ, " 0409\0"s, 0},
    {"blank after", REG_SZ, "0409 \0"s, 0},
    {"0x prefix", REG_SZ, "0x409\0"s, 0},
    {"minus", REG_SZ, "-409\0"s, 0},
    {"plus", REG_SZ, "+409\0"s, 0},
    {"missing", REG_NONE, "", 0},
    {"dword", REG_DWORD, "\x09\x04\0\0"s, 0},
    {"empty", REG_SZ, "\0"s, 0},
    {"expand sz", REG_EXPAND_SZ, "0804\0"s, 0x804},
    {"expand sz reference", REG_EXPAND_SZ, "%LOADER_TEST_LOCALE%\0"s, 0},
    {"two trailing nuls", REG_SZ, "0409\0\0"s, 0x409},
    {"nuls only", REG_SZ, "\0\0\0"s, 0},
    {"embedded nul", REG_SZ, "0409\0zz\0"s, 0x409},
};

// Runs the registry road for the given value (the other road's value holds another locale, so
// reading the wrong one shows).
void RunLocaleCases(HKEY Root, const char* SubKey, const char* ValueName, HKEY OtherRoot,
                    const char* OtherSubKey, const char* OtherName)
{
    // Set so that an expansion, if one were made, would show up as 0x409.
    ScopedEnvironmentVariable Reference("LOADER_TEST_LOCALE", "0409");
    // With no function found, every detection takes the registry road.
    ScopedProcLookup Lookup(LookUpNothing);
    ScopedRegistryValue Other(OtherRoot, OtherSubKey, OtherName);
    // Reading this other value instead would give 0x406.
    Other.Set(REG_SZ, "0406\0"s);
    for (const LocaleCase& Case : LocaleCases) {
        SCOPED_TRACE(Case.Name);
        ScopedRegistryValue Value(Root, SubKey, ValueName);
        // REG_NONE stands for a missing value, so the value is deleted instead of written.
        if (Case.Type == REG_NONE)
            Value.Remove();
        else
            Value.Set(Case.Type, Case.Data);
        EXPECT_EQ(DetectUiLanguage(), Case.Language);
    }
}

TEST(DetectUiLanguage, NTFamilyReadsTheDefaultUsersLocale)
{
    ReadWindowsPlatformId();
    ASSERT_EQ(WindowsPlatformId, PlatformNT);
    // The current user's locale differs, so reading it instead of the default user's shows.
    ScopedRegistryValue CurrentUser(HKEY_CURRENT_USER, "Control Panel\\International", "Locale");
    // Reading this value instead would give 0x405.
    CurrentUser.Set(REG_SZ, "0405\0"s);
    RunLocaleCases(HKEY_USERS, NtLocaleKey, "Locale", HKEY_CURRENT_USER, NineXLocaleKey, "");
}

// Run only in the copy that Wine presents as Windows 98 (platform id 1), on a system
// without the NT family's functions.
TEST(DISABLED_Win98UiLanguage, NineXFamilyReadsResourceLocale)
{
    NtCreateFileHidden NineX;
    ReadWindowsPlatformId();
    // Platform id 1 selects the ResourceLocale road.
    ASSERT_EQ(WindowsPlatformId, 1u);
    RunLocaleCases(HKEY_CURRENT_USER, NineXLocaleKey, "", HKEY_USERS, NtLocaleKey, "Locale");

    // A missing key gives 0 as well.
    HKEY Probe;
    // The scoped values above delete the keys they created. This checks that the key really is
    // absent before the missing-key case runs.
    ASSERT_NE(RegOpenKeyExA(HKEY_CURRENT_USER, NineXLocaleKey, 0, KEY_READ, &Probe), ERROR_SUCCESS)
        << "the prefix was expected to have no ResourceLocale key";
    ScopedProcLookup Lookup(LookUpNothing);
    EXPECT_EQ(DetectUiLanguage(), 0u);
}

} // namespace
