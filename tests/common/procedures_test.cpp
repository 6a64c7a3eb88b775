/*
 * Tests LoadLibraryQuietly. The function loads a library under a requested error mode and puts the
 * caller's mode back afterwards. It also keeps the caller's x87 control word and clears pending
 * x87 exception flags that the library's start-up left. The test library, found beside the test
 * program, loads another control word at start-up, leaves a zero-divide flag pending and records
 * the error mode it saw. The fixture saves the control word and error mode in SetUp and restores
 * them in TearDown, so no test leaves them changed.
 */
#include "common/procedures.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/relaunch.h"

namespace {

uint16_t ControlWord()
{
    uint16_t Word;
    // The no-wait form stores the word even while an exception flag is pending.
    __asm__ __volatile__("fnstcw %0" : "=m"(Word));
    return Word;
}

void SetControlWord(uint16_t Word)
{
    // The flags are cleared before the load, so a control word that unmasks an exception does not
    // meet a flag that is already set.
    __asm__ __volatile__("fnclex\n\tfldcw %0" : : "m"(Word));
}

// The process's error mode (GetErrorMode is younger than the Windows versions built for).
UINT CurrentErrorMode()
{
    // SetErrorMode returns the previous mode; setting it back at once reads the mode without
    // changing it.
    const UINT Mode = SetErrorMode(0);
    SetErrorMode(Mode);
    return Mode;
}

uint16_t StatusWord()
{
    uint16_t Word;
    __asm__ __volatile__("fnstsw %0" : "=m"(Word));
    return Word;
}

// Bit 2 of the x87 status word is the zero-divide flag.
const uint16_t ZeroDivideFlag = 0x0004;

// Keeps the thread's x87 control word and the process's error mode for the length of a test.
class LoadLibraryQuietlyTest : public testing::Test {
protected:
    void SetUp() override
    {
        SavedControlWord = ControlWord();
        SavedErrorMode = CurrentErrorMode();
        FpuLibrary = CurrentExePath();
        // Keeps the test program's directory up to and including its last backslash; without a
        // backslash, rfind's npos plus 1 is 0, and only the bare name is left.
        FpuLibrary.resize(FpuLibrary.rfind('\\') + 1);
        FpuLibrary += "loader_test_fpu.dll";
    }
    void TearDown() override
    {
        SetControlWord(SavedControlWord);
        SetErrorMode(SavedErrorMode);
    }
    uint16_t SavedControlWord = 0;
    UINT SavedErrorMode = 0;
    std::string FpuLibrary;
};

TEST_F(LoadLibraryQuietlyTest, KeepsControlWordClearsFlagsAndSetsErrorModeForTheLoad)
{
    // Precondition: loaded plainly, the test library does disturb the x87 unit.
    {
        // A plain load must show the disturbance, or the quiet-load checks below would pass
        // without testing anything; this is why these checks are ASSERTs. The control word and
        // status are read before SetControlWord, because its fnclex clears the flags.
        SetControlWord(0x037F);
        const HMODULE Module = LoadLibraryA(FpuLibrary.c_str());
        const uint16_t After = ControlWord();
        const uint16_t Status = StatusWord();
        SetControlWord(SavedControlWord);
        ASSERT_NE(Module, nullptr) << FpuLibrary;
        FreeLibrary(Module);
        ASSERT_EQ(After, 0x0C7F) << "the test library no longer changes the control word";
        ASSERT_NE(Status & ZeroDivideFlag, 0) << "the test library no longer leaves a pending exception";
    }
    // Three different starting words ensure that the word kept is the caller's, not one value that
    // the helper always loads.
    for (uint16_t Before : {0x037F, 0x027F, 0x0A7F}) {
        SCOPED_TRACE(Before);
        SetControlWord(Before);
        // The caller's mode differs from the requested one, so the mode the library saw while
        // loading can be told apart from the mode restored afterwards.
        SetErrorMode(SEM_NOGPFAULTERRORBOX);
        const HMODULE Module =
            LoadLibraryQuietly(FpuLibrary, SEM_NOOPENFILEERRORBOX | SEM_FAILCRITICALERRORS);
        const uint16_t After = ControlWord();
        const uint16_t Status = StatusWord();
        const UINT ModeAfter = CurrentErrorMode();
        SetControlWord(SavedControlWord);
        ASSERT_NE(Module, nullptr) << FpuLibrary;
        EXPECT_EQ(After, Before);
        // The low six status bits are the x87 exception flags, the zero-divide flag among them.
        EXPECT_EQ(Status & 0x3F, 0) << "pending x87 exceptions were not cleared";
        EXPECT_EQ(ModeAfter, static_cast<UINT>(SEM_NOGPFAULTERRORBOX));
        const auto* Observed =
            reinterpret_cast<const UINT*>(GetProcAddress(Module, "ObservedErrorMode"));
        ASSERT_NE(Observed, nullptr);
        // The library saw exactly the requested flags, without the caller's SEM_NOGPFAULTERRORBOX.
        EXPECT_EQ(*Observed, static_cast<UINT>(SEM_NOOPENFILEERRORBOX | SEM_FAILCRITICALERRORS));
        FreeLibrary(Module); // unloaded, so the next load runs the start-up code again
    }
}

TEST_F(LoadLibraryQuietlyTest, MissingAndSystemLibraries)
{
    struct {
        const char* Name;
        bool Loads;
    } const Cases[] = {
        {"loader-no-such-library.dll", false},
        {"C:\\no\\such\\dir\\x.dll", false},
        {"", false},
        {"shell32.dll", true},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        // The control word and error mode must be restored even when nothing loads, including for
        // an empty name.
        SetControlWord(0x027F);
        SetErrorMode(SEM_FAILCRITICALERRORS);
        const HMODULE Module = LoadLibraryQuietly(Case.Name, SEM_NOOPENFILEERRORBOX);
        EXPECT_EQ(ControlWord(), 0x027F);
        EXPECT_EQ(CurrentErrorMode(), static_cast<UINT>(SEM_FAILCRITICALERRORS));
        EXPECT_EQ(Module != nullptr, Case.Loads);
    }
}

} // namespace
