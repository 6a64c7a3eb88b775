// The message table: blob checks, the copy into the 207 slots, and placeholder expansion.
#include <gtest/gtest.h>

#include "common/exceptions.h"
#include "loader/messages.h"
#include "tests/loader/blob.h"

namespace {

class MessageTable : public ::testing::Test {
protected:
    void SetUp() override { ClearMessageTable(); }
    void TearDown() override { ClearMessageTable(); }

    // A rejection must raise Exception carrying BuiltinCorruptText; reaching ADD_FAILURE means the
    // blob was accepted.
    static void ExpectBuiltinCorrupt(const std::string& Blob)
    {
        try {
            LoadMessageTable(Blob.data(), static_cast<int32_t>(Blob.size()));
            ADD_FAILURE() << "the blob was accepted";
        } catch (const Exception& E) {
            EXPECT_EQ(E.Message, BuiltinCorruptText);
        }
    }
};

TEST_F(MessageTable, LoadsAllTextsInOrder)
{
    std::vector<std::string> Texts = NumberedTexts("m");
    // An empty text, bytes above 0x7F and an unexpanded placeholder are all copied as they stand.
    Texts[5] = "";
    Texts[149] = std::string("bad \xB0\xB2 %1");
    const std::string Blob = MakeMessageBlob(Texts);
    LoadMessageTable(Blob.data(), static_cast<int32_t>(Blob.size()));
    for (int I = 0; I < LoaderMessageCount; ++I)
        EXPECT_EQ(LoaderMessages[I], Texts[static_cast<size_t>(I)]) << I;
}

TEST_F(MessageTable, BuiltinTextIsTheCodePage936Sentence)
{
    // Pinned byte for byte, so any change to the built-in text fails here; the size check confirms
    // the 36 bytes of the two joined literals.
    EXPECT_EQ(std::string(BuiltinCorruptText),
              "\xb0\xb2\xd7\xb0\xce\xc4\xbc\xfe\xd2\xd1\xcb\xf0\xbb\xb5\xa3\xa1\xc7\xeb"
              "\xbb\xf1\xc8\xa1\xb3\xcc\xd0\xf2\xb5\xc4\xd0\xc2\xb0\xe6\xb1\xbe\xa1\xa3");
    EXPECT_EQ(std::string(BuiltinCorruptText).size(), 36u);
}

TEST_F(MessageTable, DamagedBlobsAreRejectedAndLeaveTheSlots)
{
    const std::string Good = MakeMessageBlob(NumberedTexts("m"));
    struct Damage {
        const char* What;
        std::string Blob;
    };
    std::vector<Damage> Cases;
    Cases.push_back({"empty", std::string()});
    // The header takes the first 80 bytes, so this blob has no texts at all.
    Cases.push_back({"header only", Good.substr(0, 80)});
    {
        std::string B = Good;
        B[3] = 'x';
        Cases.push_back({"signature letter", B});
    }
    {
        std::string B = Good;
        B[40] = 1;
        Cases.push_back({"signature padding byte", B});
    }
    {
        std::string B = Good;
        // Offset 72 holds the complement of the size stored at 68; zero breaks that pairing.
        PutU32(B, 72, 0);
        Cases.push_back({"size complement", B});
    }
    {
        std::string B = Good + std::string(1, '\0');
        // The stored size must equal the blob's length exactly; one trailing byte more is refused.
        Cases.push_back({"one byte longer than TableSize", B});
    }
    {
        // TableSize agrees with the stored length, but the CRC was not updated either way.
        std::string B = Good.substr(0, Good.size() - 1);
        PutU32(B, 68, static_cast<uint32_t>(B.size()));
        PutU32(B, 72, ~static_cast<uint32_t>(B.size()));
        Cases.push_back({"size one short", B});
    }
    {
        std::string B = Good;
        // Offset 64 holds the message count; 208 there is refused.
        PutU32(B, 64, 208);
        Cases.push_back({"message count", B});
    }
    {
        std::string B = Good;
        // Byte 100 lies past the header, inside the bytes the CRC at offset 76 covers.
        B[100] ^= 0x20;
        Cases.push_back({"one text byte", B});
    }
    {
        // Last byte not NUL, with the CRC recomputed so that only the last check fails.
        std::string B = Good;
        B.back() = 'z';
        PutU32(B, 76, BitwiseCrc32(B.substr(80)));
        Cases.push_back({"last byte", B});
    }
    for (const Damage& Case : Cases) {
        SCOPED_TRACE(Case.What);
        // SetUp cleared slot 8 and slot 7 is set here; both staying as they were shows that a
        // rejected blob copies nothing.
        LoaderMessages[7] = "kept";
        ExpectBuiltinCorrupt(Case.Blob);
        EXPECT_EQ(LoaderMessages[7], "kept");
        EXPECT_EQ(LoaderMessages[8], "");
    }
}

TEST_F(MessageTable, TooFewTextsFillWhatIsThereThenFail)
{
    LoaderMessages[205] = "old205";
    LoaderMessages[206] = "old206";
    // Slots fill as texts are read. A table of 206 therefore leaves slots 0 to 205 written before
    // it raises, and slot 206 untouched.
    ExpectBuiltinCorrupt(MakeMessageBlob(NumberedTexts("n", 206)));
    EXPECT_EQ(LoaderMessages[0], "n0");
    EXPECT_EQ(LoaderMessages[205], "n205");
    EXPECT_EQ(LoaderMessages[206], "old206");
}

TEST_F(MessageTable, ExtraTextsAreIgnored)
{
    // Texts past the 207th are dropped; slot 206 is the last one filled.
    const std::string Blob = MakeMessageBlob(NumberedTexts("e", 208));
    LoadMessageTable(Blob.data(), static_cast<int32_t>(Blob.size()));
    EXPECT_EQ(LoaderMessages[206], "e206");
}

TEST(ExpandPlaceholders, Table)
{
    struct Case {
        const char* Source;
        const char* Expected;
    };
    // "%%%" gives "%%": the pair folds to one % and the lone last % stays. %0, non-digits and
    // numbers with no argument are left as written.
    const Case Cases[] = {
        {"%1", "A"},     {"%2", "%2"},   {"%%1", "%1"}, {"%1%", "A%"}, {"100%", "100%"},
        {"%0", "%0"},    {"%%%", "%%"},  {"x%1y%1", "xAyA"}, {"%a", "%a"}, {"", ""},
        {"\xB0%1\xA1", "\xB0" "A" "\xA1"},
    };
    for (const Case& C : Cases)
        EXPECT_EQ(ExpandPlaceholders(C.Source, {"A"}), C.Expected) << C.Source;
    EXPECT_EQ(ExpandPlaceholders(nullptr, {"A"}), "");
    // An argument's text is not scanned again, so "%1" put in for %1 stays as it is.
    EXPECT_EQ(ExpandPlaceholders("x%1y", {"%1"}), "x%1y");
    // Placeholders may come in any order; %9 has no argument and stays.
    EXPECT_EQ(ExpandPlaceholders("%3-%2-%1 %9", {"a", "b", "c"}), "c-b-a %9");
}

TEST_F(MessageTable, FormatTableMessageUsesTheSlot)
{
    // An empty slot formats to empty text, and with no arguments %1 is left as written.
    EXPECT_EQ(FormatTableMessage1(MsgStartupQuestion, "Title"), "");
    LoaderMessages[MsgStartupQuestion] = "Install %1?";
    EXPECT_EQ(FormatTableMessage1(MsgStartupQuestion, "Title"), "Install Title?");
    EXPECT_EQ(FormatTableMessage(MsgStartupQuestion, {}), "Install %1?");
}

TEST_F(MessageTable, FinalizeEmptiesEverySlot)
{
    const std::string Blob = MakeMessageBlob(NumberedTexts("f"));
    LoadMessageTable(Blob.data(), static_cast<int32_t>(Blob.size()));
    // Finalizing empties all slots, including those the load just filled.
    FinalizeMessageUnit();
    for (const std::string& Slot : LoaderMessages)
        EXPECT_TRUE(Slot.empty());
}

} // namespace
