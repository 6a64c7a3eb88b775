/*
 * Tests three error-text helpers. EndWithPeriod appends a period unless the text is empty or its
 * last character is a single byte at or below 0x2E. SystemErrorText asks FormatMessageA for a
 * code's text and trims trailing periods and bytes up to 0x20; it gives empty text when the call
 * fails. CurrentExceptionText describes the exception being handled: an Exception gives its
 * message through EndWithPeriod, any other object gives its class name, and outside a handler it
 * gives a nil marker. A fake FormatMessageA, put in the import slot, lets the trimming be checked
 * on chosen texts and records the arguments it was called with.
 */
#include "common/errortext.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <stdexcept>
#include <typeinfo>

#include "common/exceptions.h"
#include "deep_name.h"
#include "support/import_slot.h"
#include "test_helpers.h"

using namespace std::string_literals;

namespace {

// The rule is decided by the last byte alone. '?' (0x3F), ':', a backslash and 0xE9 are all above
// 0x2E, so they gain a period. '.', '!', ')', LF and a blank are at or below 0x2E and are kept as
// they are.
TEST(EndWithPeriod, NamedCases)
{
    struct {
        std::string Text;
        std::string Result;
    } const Cases[] = {
        {"", ""},
        {"Disk full", "Disk full."},
        {"Code 5", "Code 5."},
        {"Really?", "Really?."},
        {"Path:", "Path:."},
        {"C:\\dir\\", "C:\\dir\\."},
        {"Done.", "Done."},
        {"Stop!", "Stop!"},
        {"(see above)", "(see above)"},
        {"Line\r\n", "Line\r\n"},
        {"Blank ", "Blank "},
        {"caf\xE9", "caf\xE9."}, // a single-byte character above 0x7F
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE("text: \"" + Case.Text + "\"");
        EXPECT_EQ(EndWithPeriod(Case.Text), Case.Result);
    }
}

TEST(EndWithPeriod, EveryLastByteOfASingleByteCodePage)
{
    // The loop below treats each byte as a whole character, which holds only in a single-byte code
    // page; 0x81 is a lead byte in double-byte code pages such as 936, so this check stops the run
    // early elsewhere.
    ASSERT_EQ(IsDBCSLeadByte(0x81), FALSE) << "this run needs a single-byte ANSI code page";
    for (int B = 0; B < 256; ++B) {
        const std::string S = "ab"s + static_cast<char>(B);
        SCOPED_TRACE(B);
        // For example, B = 0x2E gives "ab." unchanged, while B = 0x2F gives "ab/.". B = 0 gives a
        // three-byte string ending in NUL, which is also kept as it is.
        EXPECT_EQ(EndWithPeriod(S), B > 0x2E ? S + "." : S);
    }
}

class Cp936ErrorTexts : public CodePage936Test {};

TEST_F(Cp936ErrorTexts, DoubleByteEnds)
{
    // "文件。" ("file" and the full stop of code page 936): the double-byte full stop still
    // gets a period.
    EXPECT_EQ(EndWithPeriod("\xCE\xC4\xBC\xFE\xA1\xA3"), "\xCE\xC4\xBC\xFE\xA1\xA3.");
    // The decision goes by character: the last character here is double-byte, so its trail byte
    // 0xA3 is never compared with 0x2E.
    EXPECT_EQ(EndWithPeriod("\xA1\xA3"), "\xA1\xA3.");
    // A single-byte period that follows a double-byte character still counts, so nothing is added.
    EXPECT_EQ(EndWithPeriod("\xCE\xC4."), "\xCE\xC4.");
    EXPECT_EQ(EndWithPeriod("ab\x81"), "ab\x81."); // a lone lead byte at the end
}

TEST_F(Cp936ErrorTexts, SystemTextEndingInADoubleByteFullStopKeepsIt)
{
    // Wine's Chinese system texts end in the double-byte full stop and CR LF.
    for (uint32_t Code : {0u, 2u, 5u}) {
        SCOPED_TRACE(Code);
        char Raw[1024];
        // These are the same flags, language 0 and buffer size that SystemErrorText passes, as the
        // hooked test below confirms, so Raw is what the helper itself receives.
        const DWORD Length = FormatMessageA(0x3200, nullptr, Code, 0, Raw, sizeof(Raw), nullptr);
        ASSERT_GE(Length, 4u);
        // The trim removes only the CR LF, because 0xA3 is neither a period nor a byte up to 0x20.
        // The expected text is therefore Raw without its last two bytes.
        ASSERT_EQ(std::string(Raw + Length - 4, 4), "\xA1\xA3\r\n");
        EXPECT_EQ(SystemErrorText(Code), std::string(Raw, Length - 2));
    }
}

// The raw text is checked first, so a change in Wine's wording shows up as its own failure rather
// than as a wrong result from SystemErrorText. Cases with empty Text have no system text, and the
// failing call must give "".
TEST(SystemErrorText, WineTextsLoseTheirPeriodAndLineBreak)
{
    struct {
        uint32_t Code;
        const char* Text;
    } const Cases[] = {
        {0, "Success"},             // "Success.\r\n"
        {2, "File not found"},      // "File not found.\r\n"
        {5, "Access denied"},       // "Access denied.\r\n"
        {0x4C783AFB, ""},           // no text: the start-up's warm-up code
        {0xFFFFFFFF, ""},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Code);
        if (Case.Text[0]) {
            char Raw[1024];
            const DWORD Length =
                FormatMessageA(0x3200, nullptr, Case.Code, 0, Raw, sizeof(Raw), nullptr);
            ASSERT_EQ(std::string(Raw, Length), std::string(Case.Text) + ".\r\n")
                << "Wine's text for the code has changed";
        }
        EXPECT_EQ(SystemErrorText(Case.Code), Case.Text);
    }
}

// The system's text is whatever a test puts here; FormatMessageA fails while it is unset.
LOADER_IMPORT_SLOT_STDCALL(FormatMessageSlot, FormatMessageA, 28);
// While this is null the fake returns 0, as a failing FormatMessageA does.
const std::string* FakeSystemText = nullptr;
// Holds the arguments of the latest call to the fake, so a test can check them after
// SystemErrorText returns.
struct {
    DWORD Flags, MessageId, LanguageId, Size;
    bool HadBuffer;
} FormatMessageCall;

DWORD WINAPI FakeFormatMessageA(DWORD Flags, LPCVOID, DWORD MessageId, DWORD LanguageId,
                                LPSTR Buffer, DWORD Size, va_list*)
{
    // The record is made before any early return, so the arguments of a failing call are checked
    // too.
    FormatMessageCall = {Flags, MessageId, LanguageId, Size, Buffer != nullptr};
    // A text fits only with room for its terminating NUL, which means size() must be below Size. A
    // text that does not fit fails the way an empty one does.
    if (FakeSystemText == nullptr || FakeSystemText->size() >= Size)
        return 0;
    std::memcpy(Buffer, FakeSystemText->data(), FakeSystemText->size());
    Buffer[FakeSystemText->size()] = '\0';
    // Like FormatMessageA, the fake returns the byte count without the NUL. For "NUL
    // inside\0.\r\n" that is 14, counting the embedded NUL.
    return static_cast<DWORD>(FakeSystemText->size());
}

// Trimming works back from the end over periods and bytes up to 0x20 in any mix, and it stops at
// the first other byte. Periods inside the text, a '%1' insert and bytes such as 0x7F or 0xA0
// therefore stay.
TEST(SystemErrorText, TrimsEveryTrailingPeriodBlankAndControlByte)
{
    struct {
        std::string System;
        std::string Result;
    } const Cases[] = {
        {"File not found.\r\n", "File not found"},
        {"Wait...", "Wait"},                            // three periods
        {"Wait...\r\n", "Wait"},
        {"Blanks   ", "Blanks"},
        {"Mixed . .\t. \r\n", "Mixed"},                // periods among blanks and a tab
        {"Controls\x01\x1F\x20", "Controls"},          // every byte up to 0x20
        {"NUL inside\0.\r\n"s, "NUL inside"},
        {"Bang!\r\n", "Bang!"},                         // 0x21 is the first byte kept
        {"Delete\x7F", "Delete\x7F"},
        {"Above\xA0", "Above\xA0"},
        {"Full stop \xA1\xA3\r\n", "Full stop \xA1\xA3"}, // a double-byte end stays
        {"Dots.in.the.middle.", "Dots.in.the.middle"},
        {"Insert %1.\r\n", "Insert %1"},                // inserts stay literal
        {"...\r\n", ""},
        {" ", ""},
    };
    ScopedImport Hook(FormatMessageSlot, reinterpret_cast<void*>(&FakeFormatMessageA));
    for (const auto& Case : Cases) {
        SCOPED_TRACE("system text: \"" + Case.System + "\"");
        FakeSystemText = &Case.System;
        // Clearing the record first stops a stale value from an earlier case from passing the
        // checks below.
        FormatMessageCall = {};
        EXPECT_EQ(SystemErrorText(0x1234), Case.Result);
        EXPECT_EQ(FormatMessageCall.Flags, 0x3200u);
        EXPECT_EQ(FormatMessageCall.MessageId, 0x1234u);
        EXPECT_EQ(FormatMessageCall.LanguageId, 0u);
        EXPECT_EQ(FormatMessageCall.Size, 1024u);
        EXPECT_TRUE(FormatMessageCall.HadBuffer);
    }
    // With the pointer reset the fake fails, so the empty result checks the failure path.
    FakeSystemText = nullptr;
    EXPECT_EQ(SystemErrorText(0x1234), "");
}

struct NotAnException {};

template <class T> struct Wrap {};


// Object is thrown by copy with its static type Thrown, and the text is read inside catch(...),
// while that exception is the one being handled.
template <class Thrown> std::string TextWhileHandling(const Thrown& Object)
{
    try {
        throw Object;
    } catch (...) {
        return CurrentExceptionText();
    }
}

// Its message ends in '!', which is 0x21 and so at or below 0x2E. The expected text therefore also
// shows that a derived class takes the Exception path with no period added.
class DerivedException : public Exception {
public:
    DerivedException() : Exception("Derived failure!") {}
};

TEST(CurrentExceptionText, OutsideAnyHandler)
{
    // Once a handler has finished, its exception no longer counts; the text is the nil marker both
    // before and after one.
    EXPECT_EQ(CurrentExceptionText(), "[ExceptObject=nil]");
    try {
        throw Exception("x");
    } catch (...) {
    }
    EXPECT_EQ(CurrentExceptionText(), "[ExceptObject=nil]");
}

TEST(CurrentExceptionText, ExceptionsGiveTheirMessageWithPeriod)
{
    EXPECT_EQ(TextWhileHandling(Exception("Disk full")), "Disk full.");
    EXPECT_EQ(TextWhileHandling(Exception("")), "");
    EXPECT_EQ(TextWhileHandling(Exception("Done.")), "Done.");
    EXPECT_EQ(TextWhileHandling(DerivedException()), "Derived failure!");
    EXPECT_EQ(TextWhileHandling(EAbort()), "Operation aborted.");
    // "内存不足" ("not enough memory"), from EOutOfMemory and from a failed allocation alike.
    const std::string OutOfMemory = "\xC4\xDA\xB4\xE6\xB2\xBB\xD7\xE3.";
    EXPECT_EQ(TextWhileHandling(EOutOfMemory()), OutOfMemory);
    // A failed standard allocation is reported with the same text as EOutOfMemory.
    EXPECT_EQ(TextWhileHandling(std::bad_alloc()), OutOfMemory);
}

TEST(CurrentExceptionText, OtherObjectsGiveTheirClassName)
{
    // runtime_error does not derive from Exception, so its what() text "x" is ignored and its
    // class name is given.
    EXPECT_EQ(TextWhileHandling(std::runtime_error("x")), "std::runtime_error");
    EXPECT_EQ(TextWhileHandling(42), "int");
    EXPECT_EQ(TextWhileHandling(NotAnException()), "(anonymous namespace)::NotAnException");
    // A template class keeps its mangled name.
    EXPECT_EQ(TextWhileHandling(Wrap<int>()), typeid(Wrap<int>).name());
    // A class name longer than 255 characters is cut there.
    std::string Full = "(anonymous namespace)::";
    // The expected name is 23 bytes of prefix, six segments of 53 bytes and "Deep", 345 bytes in
    // all, so only its first 255 bytes are expected.
    for (int Level = 0; Level < 6; ++Level)
        Full += "Fifty_characters_make_one_namespace_name_0123456789::";
    Full += "Deep";
    EXPECT_EQ(TextWhileHandling(DeepName()), Full.substr(0, 255));
}

} // namespace
