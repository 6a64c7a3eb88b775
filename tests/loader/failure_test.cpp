// The final error box of a failed run, in process: its text and caption, and that building
// it can never raise out of the handler, even when no memory is left.
#include <gtest/gtest.h>

#include <windows.h>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "common/errortext.h"
#include "common/exceptions.h"
#include "loader/failure.h"
#include "loader/failure.h"
#include "loader/messages.h"
#include "support/import_slot.h"

namespace {

// While set, every allocation of this thread through operator new fails.
DWORD FailingAllocationsThread = 0;

} // namespace

// The program's operator new: malloc, as the runtime's own, but able to fail on request.
void* operator new(std::size_t Size)
{
    if (FailingAllocationsThread != 0 && FailingAllocationsThread == GetCurrentThreadId())
        throw std::bad_alloc();
    if (void* Block = std::malloc(Size != 0 ? Size : 1))
        return Block;
    throw std::bad_alloc();
}

namespace {

// The boxes shown, recorded instead of shown. Recording ends a failing-allocation stretch.
struct ShownBox {
    std::string Text;
    bool HasCaption;
    std::string Caption;
    UINT Style;
};
std::vector<ShownBox> Shown;

LOADER_IMPORT_SLOT_STDCALL(MessageBoxSlot, MessageBoxA, 16);

int WINAPI RecordingMessageBoxA(HWND, LPCSTR Text, LPCSTR Caption, UINT Style)
{
    FailingAllocationsThread = 0;
    Shown.push_back({Text ? Text : "<null>", Caption != nullptr, Caption ? Caption : "", Style});
    return IDOK;
}

class FinalErrorBox : public ::testing::Test {
protected:
    void SetUp() override { Shown.clear(); }
    void TearDown() override
    {
        FailingAllocationsThread = 0;
        ClearMessageTable();
    }
    ScopedImport Boxes{MessageBoxSlot, reinterpret_cast<void*>(&RecordingMessageBoxA)};
};

template <class Thrown>
void ReportWhileHandling(const Thrown& Object)
{
    try {
        throw Object;
    } catch (...) {
        ReportException();
    }
}

// "内存不足" ("not enough memory") with the period that the rule gives it.
const std::string OutOfMemoryBoxText = EndWithPeriod(EOutOfMemory().Message);

TEST_F(FinalErrorBox, ExceptionTextUnderTheErrorCaption)
{
    ReportWhileHandling(Exception("The disk is full"));
    ReportWhileHandling(EAbort());
    LoaderMessages[MsgErrorCaption] = "Failure";
    ReportWhileHandling(Exception("Stop!"));
    ASSERT_EQ(Shown.size(), 2u);
    EXPECT_EQ(Shown[0].Text, "The disk is full.");
    EXPECT_FALSE(Shown[0].HasCaption); // the system's default caption
    EXPECT_EQ(Shown[0].Style, static_cast<UINT>(MB_ICONERROR));
    EXPECT_EQ(Shown[1].Text, "Stop!");
    EXPECT_TRUE(Shown[1].HasCaption);
    EXPECT_EQ(Shown[1].Caption, "Failure");
}

TEST_F(FinalErrorBox, NoMemoryForTheTextStillShowsABoxAndRaisesNothing)
{
    LoaderMessages[MsgErrorCaption] = "Failure";
    bool Raised = false;
    try {
        throw Exception("A message too long to be kept inside the text object itself");
    } catch (...) {
        FailingAllocationsThread = GetCurrentThreadId();
        try {
            ReportException();
        } catch (...) {
            Raised = true;
        }
        FailingAllocationsThread = 0;
    }
    EXPECT_FALSE(Raised);
    ASSERT_EQ(Shown.size(), 1u);
    EXPECT_EQ(Shown[0].Text, OutOfMemoryBoxText);
    EXPECT_EQ(Shown[0].Caption, "Failure");
    EXPECT_EQ(Shown[0].Style, static_cast<UINT>(MB_ICONERROR));
}

TEST_F(FinalErrorBox, ProcessorFaultTextTakesThePeriodRuleAndSurvivesNoMemory)
{
    EXCEPTION_RECORD Record{};
    Record.ExceptionCode = EXCEPTION_ACCESS_VIOLATION;
    Record.ExceptionAddress = reinterpret_cast<void*>(0x401000);
    Record.NumberParameters = 2;
    Record.ExceptionInformation[0] = 1;
    Record.ExceptionInformation[1] = 0;
    const std::string Raw = FaultText(Record);
    // Precondition: the text ends in a character that the rule closes with a period.
    ASSERT_NE(EndWithPeriod(Raw), Raw);

    ReportProcessorFault(Record);
    FailingAllocationsThread = GetCurrentThreadId();
    ReportProcessorFault(Record);
    FailingAllocationsThread = 0;
    ASSERT_EQ(Shown.size(), 2u);
    EXPECT_EQ(Shown[0].Text, Raw + ".");
    EXPECT_FALSE(Shown[0].HasCaption);
    EXPECT_EQ(Shown[0].Style, static_cast<UINT>(MB_ICONERROR));
    EXPECT_EQ(Shown[1].Text, OutOfMemoryBoxText);
}

} // namespace
