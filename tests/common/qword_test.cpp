#include "common/qword.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "support/relaunch.h"

namespace {

TEST(CompareUInt64, HighHalvesDecideAndHalvesCompareUnsigned)
{
    struct {
        TQWordRec A, B;
        int32_t Result;
    } const Cases[] = {
        {{0xFFFFFFFF, 0}, {0, 1}, -1},
        {{0, 1}, {0xFFFFFFFF, 0}, 1},
        {{0x80000000, 0}, {1, 0}, 1},
        {{1, 0}, {0x80000000, 0}, -1},
        {{0, 0x80000000}, {0xFFFFFFFF, 0x7FFFFFFF}, 1},
        {{5, 7}, {5, 7}, 0},
        {{0, 0}, {0, 0}, 0},
        {{0xFFFFFFFF, 0xFFFFFFFF}, {0xFFFFFFFF, 0xFFFFFFFF}, 0},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(testing::Message() << std::hex << Case.A.High32 << ":" << Case.A.Low32
                                        << " vs " << Case.B.High32 << ":" << Case.B.Low32);
        EXPECT_EQ(CompareUInt64(Case.A, Case.B), Case.Result);
    }
}

TEST(AddToUInt64, CarriesIntoTheHighHalfAndWraps)
{
    struct {
        TQWordRec X;
        uint32_t N;
        TQWordRec Sum;
    } const Cases[] = {
        {{0xFFFFFFFF, 0}, 1, {0, 1}},
        {{0xFFFFFFFF, 0xFFFFFFFF}, 1, {0, 0}},
        {{0x12345678, 9}, 0, {0x12345678, 9}},
        {{0x80000000, 3}, 0x80000000, {0, 4}},
        {{0xFFFFFFFE, 0}, 0xFFFFFFFF, {0xFFFFFFFD, 1}},
        {{1, 2}, 3, {4, 2}},
    };
    for (const auto& Case : Cases) {
        TQWordRec X = Case.X;
        AddToUInt64(X, Case.N);
        EXPECT_EQ(X.Low32, Case.Sum.Low32);
        EXPECT_EQ(X.High32, Case.Sum.High32);
    }
}

TEST(TQWordRec, LaidOutLikeALittleEndianUInt64)
{
    static_assert(sizeof(TQWordRec) == 8, "two 32-bit halves");
    const uint64_t Value = 0x0123456789ABCDEFull;
    TQWordRec Rec;
    memcpy(&Rec, &Value, sizeof(Rec));
    EXPECT_EQ(Rec.Low32, 0x89ABCDEFu);
    EXPECT_EQ(Rec.High32, 0x01234567u);
}

// Sees, from its destructor, what the variable that held it refers to.
struct Watched {
    explicit Watched(std::unique_ptr<Watched>* Holder, int* Destroyed)
        : Holder(Holder), Destroyed(Destroyed) {}
    ~Watched()
    {
        HolderWasNull = *Holder == nullptr;
        ++*Destroyed;
    }
    std::unique_ptr<Watched>* Holder;
    int* Destroyed;
    static bool HolderWasNull;
};
bool Watched::HolderWasNull = false;

TEST(ReleaseAndClear, ClearsTheVariableBeforeTheObjectIsDestroyed)
{
    int Destroyed = 0;
    std::unique_ptr<Watched> Held;
    Held.reset(new Watched(&Held, &Destroyed));
    Watched::HolderWasNull = false;
    ReleaseAndClear(Held);
    EXPECT_EQ(Held, nullptr);
    EXPECT_EQ(Destroyed, 1);
    EXPECT_TRUE(Watched::HolderWasNull);

    ReleaseAndClear(Held); // a null variable: nothing happens
    EXPECT_EQ(Held, nullptr);
    EXPECT_EQ(Destroyed, 1);
}

// Raises from its destructor, after noting whether the variable that held it was empty.
struct Raising {
    explicit Raising(std::unique_ptr<Raising>* Holder) : Holder(Holder) {}
    ~Raising() noexcept(false)
    {
        HolderWasNull = *Holder == nullptr;
        throw std::runtime_error("destructor failed");
    }
    static void operator delete(void* Object)
    {
        ++Freed;
        ::operator delete(Object);
    }
    std::unique_ptr<Raising>* Holder;
    static bool HolderWasNull;
    static int Freed;
};
bool Raising::HolderWasNull = false;
int Raising::Freed = 0;

TEST(ReleaseAndClear, DestructorExceptionPassesOnWithTheVariableEmpty)
{
    std::unique_ptr<Raising> Held(new Raising(&Held));
    Raising::Freed = 0;
    std::string Caught;
    try {
        ReleaseAndClear(Held);
    } catch (const std::runtime_error& E) {
        Caught = E.what();
    }
    EXPECT_EQ(Caught, "destructor failed");
    EXPECT_EQ(Held, nullptr);
    EXPECT_TRUE(Raising::HolderWasNull);
    EXPECT_EQ(Raising::Freed, 1); // the memory is given back all the same
}

uint16_t ControlWord()
{
    uint16_t Word;
    __asm__ __volatile__("fnstcw %0" : "=m"(Word));
    return Word;
}

void SetControlWord(uint16_t Word)
{
    __asm__ __volatile__("fnclex\n\tfldcw %0" : : "m"(Word));
}

// The process's error mode (GetErrorMode is younger than the Windows versions built for).
UINT CurrentErrorMode()
{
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

const uint16_t ZeroDivideFlag = 0x0004;

// Keeps the thread's x87 control word and the process's error mode for the length of a test.
class LoadLibraryQuietlyTest : public testing::Test {
protected:
    void SetUp() override
    {
        SavedControlWord = ControlWord();
        SavedErrorMode = CurrentErrorMode();
        FpuLibrary = CurrentExePath();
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
    for (uint16_t Before : {0x037F, 0x027F, 0x0A7F}) {
        SCOPED_TRACE(Before);
        SetControlWord(Before);
        SetErrorMode(SEM_NOGPFAULTERRORBOX);
        const HMODULE Module =
            LoadLibraryQuietly(FpuLibrary, SEM_NOOPENFILEERRORBOX | SEM_FAILCRITICALERRORS);
        const uint16_t After = ControlWord();
        const uint16_t Status = StatusWord();
        const UINT ModeAfter = CurrentErrorMode();
        SetControlWord(SavedControlWord);
        ASSERT_NE(Module, nullptr) << FpuLibrary;
        EXPECT_EQ(After, Before);
        EXPECT_EQ(Status & 0x3F, 0) << "pending x87 exceptions were not cleared";
        EXPECT_EQ(ModeAfter, static_cast<UINT>(SEM_NOGPFAULTERRORBOX));
        const auto* Observed =
            reinterpret_cast<const UINT*>(GetProcAddress(Module, "ObservedErrorMode"));
        ASSERT_NE(Observed, nullptr);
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
        SetControlWord(0x027F);
        SetErrorMode(SEM_FAILCRITICALERRORS);
        const HMODULE Module = LoadLibraryQuietly(Case.Name, SEM_NOOPENFILEERRORBOX);
        EXPECT_EQ(ControlWord(), 0x027F);
        EXPECT_EQ(CurrentErrorMode(), static_cast<UINT>(SEM_FAILCRITICALERRORS));
        EXPECT_EQ(Module != nullptr, Case.Loads);
    }
}

} // namespace
