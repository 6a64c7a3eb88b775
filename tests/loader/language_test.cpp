// Switch matching and the choice of the start-up language, in process against the loader's
// state.
#include <gtest/gtest.h>

#include <windows.h>

#include "common/exceptions.h"
#include "loader/language.h"
#include "loader/messages.h"
#include "loader/state.h"
#include "tests/loader/blob.h"

namespace {

// One language entry as MakeEntries builds it: the switch key, the LANGID and code page copied
// into the entry's fixed bytes, and whether its message blob gets one bit flipped.
struct EntrySpec {
    const char* Key;
    uint32_t LangId;
    uint32_t CodePage;
    bool Damaged;
};

class LanguageChoice : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }

    // The language table, count, active index, requested key, header and message slots are globals
    // that every test here writes, so they are cleared before and after each test; -1 means no
    // entry has been applied.
    static void Reset()
    {
        ClearMessageTable();
        LanguageTable.reset();
        LanguageCount = 0;
        ActiveLanguageIndex = -1;
        RequestedLanguage.clear();
        SetupHeaderRecord = TSetupHeaderRecord();
    }

    // Entry I's message 0 reads "entryI".
    static void MakeEntries(const std::vector<EntrySpec>& Specs, uint8_t Detection)
    {
        LanguageTable.reset(new std::vector<TSetupLanguageEntry>(Specs.size()));
        LanguageCount = static_cast<int32_t>(Specs.size());
        for (size_t I = 0; I < Specs.size(); ++I) {
            TSetupLanguageEntry& Entry = (*LanguageTable)[I];
            // Texts[0] is the key compared with RequestedLanguage, and Texts[6] is the entry's
            // message blob: a valid table whose message 0 is replaced.
            Entry.Texts[0] = Specs[I].Key;
            std::vector<std::string> Texts = NumberedTexts("t");
            Texts[0] = "entry" + std::to_string(I);
            Entry.Texts[6] = MakeMessageBlob(Texts);
            // Byte 90 lies past the blob's 80-byte header, inside the part its CRC covers, so
            // flipping a bit there makes loading this entry raise.
            if (Specs[I].Damaged)
                Entry.Texts[6][90] ^= 1;
            std::memcpy(Entry.Fixed + 0, &Specs[I].LangId, 4);
            std::memcpy(Entry.Fixed + 4, &Specs[I].CodePage, 4);
        }
        // ChooseStartupLanguage reads the detection mode from byte 168 of the header's fixed
        // bytes.
        SetupHeaderRecord.Fixed[168] = Detection;
    }
};

TEST(CompareTextNoCase, FoldsAsciiLettersOnly)
{
    EXPECT_TRUE(CompareTextNoCase("/sp-", "/SP-"));
    EXPECT_TRUE(CompareTextNoCase("Chinese", "cHINESE"));
    EXPECT_FALSE(CompareTextNoCase("/SP", "/SP-"));
    EXPECT_FALSE(CompareTextNoCase("\xE4", "\xC4"));            // letters beyond ASCII differ
    EXPECT_FALSE(CompareTextNoCase("[", "{"));                  // only a-z are folded
    EXPECT_TRUE(CompareTextNoCase("", ""));
}

TEST_F(LanguageChoice, RequestedKeyWinsOverDetection)
{
    const uint32_t Acp = GetACP();
    // Entry 0 fits detection exactly, and entry 1's code page is not the ANSI one. The requested
    // key still picks entry 1, matched without regard to case and without the code-page test.
    MakeEntries({{"english", GetUserDefaultLangID(), 0, false}, {"chinese", 0x804, Acp + 1, false}},
                DetectByUserLangId);
    RequestedLanguage = "CHINESE";
    ChooseStartupLanguage();
    EXPECT_EQ(ActiveLanguageIndex, 1);
    EXPECT_EQ(LoaderMessages[0], "entry1");
}

TEST_F(LanguageChoice, UnknownKeyFallsBackToDetection)
{
    // No key matches, so detection runs and takes entry 1, the exact user LANGID.
    MakeEntries({{"a", 0x0401, 0, false}, {"b", GetUserDefaultLangID(), 0, false}}, DetectByUserLangId);
    RequestedLanguage = "nosuch";
    ChooseStartupLanguage();
    EXPECT_EQ(ActiveLanguageIndex, 1);
}

TEST_F(LanguageChoice, ExactPassComparesAll32Bits)
{
    // The first entry gets another primary language: 0x0407 when the user's primary language is
    // 0x01, otherwise 0x0401. As a result, it never fits either pass.
    const uint32_t Lang = GetUserDefaultLangID();
    // Entry 1 carries the detected LANGID in its low 16 bits only; entry 2 is the exact one.
    MakeEntries({{"other", (Lang & 0x3FF) == 0x01 ? 0x0407u : 0x0401u, 0, false},
                 {"high", Lang | 0x10000, 0, false},
                 {"exact", Lang, 0, false}},
                DetectByUserLangId);
    ChooseStartupLanguage();
    EXPECT_EQ(ActiveLanguageIndex, 2);
}

TEST_F(LanguageChoice, PrimaryLanguagePassAndHighBits)
{
    const uint32_t Lang = GetUserDefaultLangID();
    // Keeps the primary language in the low 10 bits and raises the sublanguage by one modulo 64:
    // 0x0409 gives 0x0809.
    const uint32_t SameFamily = (Lang & 0x3FF) | ((((Lang >> 10) + 1) & 0x3F) << 10);
    // Entry 1 has the detected LANGID with bits above 16 set: no exact fit, but a primary fit.
    MakeEntries({{"other", (Lang & 0x3FF) == 0x01 ? 0x0407u : 0x0401u, 0, false},
                 {"high", Lang | 0x10000, 0, false},
                 {"family", SameFamily, 0, false}},
                DetectByUserLangId);
    ChooseStartupLanguage();
    // No entry is exact, so the primary-language pass takes the first entry whose low 10 bits
    // match; entry 1 wins despite its bit 16.
    EXPECT_EQ(ActiveLanguageIndex, 1);
}

TEST_F(LanguageChoice, BothPassesSkipEntriesOfAnotherCodePage)
{
    const uint32_t Lang = GetUserDefaultLangID();
    const uint32_t Other = (Lang & 0x3FF) == 0x01 ? 0x0407u : 0x0401u;
    const uint32_t SameFamily = (Lang & 0x3FF) | ((((Lang >> 10) + 1) & 0x3F) << 10);
    const uint32_t Acp = GetACP();
    const struct {
        const char* What;
        std::vector<EntrySpec> Entries;
        int32_t Chosen;
    } Cases[] = {
        // Entry 0 never fits: only a pass that takes entry 1 or 2 can be told from no fit.
        {"exact LANGID, other code pages",
         {{"x", Other, 0, false}, {"a", Lang, Acp + 1, false}, {"b", Lang, Acp + 2, false}}, 0},
        {"primary language, another code page",
         {{"x", Other, 0, false}, {"a", SameFamily, Acp + 1, false}}, 0},
        {"exact LANGID, then the ANSI code page",
         {{"x", Other, 0, false}, {"a", Lang, Acp + 1, false}, {"b", Lang, Acp, false}}, 2},
        {"primary language, then code page 0",
         {{"x", Other, 0, false}, {"a", SameFamily, Acp + 1, false}, {"b", SameFamily, 0, false}}, 2},
    };
    // An entry is skipped unless its code page is 0 or the ANSI code page; a Chosen of 0 means
    // neither pass fit and entry 0 was taken.
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.What);
        Reset();
        MakeEntries(Case.Entries, DetectByUserLangId);
        ChooseStartupLanguage();
        EXPECT_EQ(ActiveLanguageIndex, Case.Chosen);
    }
}

TEST_F(LanguageChoice, NothingFitsOrNoDetectionGivesEntryZero)
{
    const uint32_t Lang = GetUserDefaultLangID();
    // Entry 1 fits the user LANGID exactly, yet both DetectNothing and 255 leave the choice at
    // entry 0.
    for (uint8_t Detection : {uint8_t(DetectNothing), uint8_t(255)}) {
        Reset();
        MakeEntries({{"first", 0x0401, 0, false}, {"match", Lang, 0, false}}, Detection);
        ChooseStartupLanguage();
        EXPECT_EQ(ActiveLanguageIndex, 0) << int(Detection);
    }
}

TEST_F(LanguageChoice, NoEntriesLoadsNothing)
{
    // With a count of 0 no entry is applied, so slot 0 keeps the empty text Reset left.
    ChooseStartupLanguage();
    EXPECT_EQ(ActiveLanguageIndex, -1);
    EXPECT_EQ(LoaderMessages[0], "");
}

TEST_F(LanguageChoice, ApplyLanguageIgnoresOutOfRangeAndActive)
{
    MakeEntries({{"a", 0, 0, false}, {"b", 0, 0, false}}, DetectNothing);
    ApplyLanguage(1);
    ASSERT_EQ(ActiveLanguageIndex, 1);
    LoaderMessages[0] = "changed";
    // None of these reloads: -1 and INT32_MIN are below 0, 2 and INT32_MAX reach past the count of
    // 2, and 1 is already active. A reload would overwrite slot 0 with "entry1".
    for (int32_t Index : {-1, 2, 1, INT32_MIN, INT32_MAX})
        ApplyLanguage(Index);
    EXPECT_EQ(ActiveLanguageIndex, 1);
    EXPECT_EQ(LoaderMessages[0], "changed");
}

TEST_F(LanguageChoice, DamagedTableRaisesAndKeepsTheActiveIndex)
{
    MakeEntries({{"a", 0, 0, false}, {"b", 0, 0, true}}, DetectNothing);
    ApplyLanguage(0);
    try {
        ApplyLanguage(1);
        ADD_FAILURE() << "a damaged table was loaded";
    } catch (const Exception& E) {
        EXPECT_EQ(E.Message, BuiltinCorruptText);
    }
    // The failed load changes neither the active index nor slot 0.
    EXPECT_EQ(ActiveLanguageIndex, 0);
    EXPECT_EQ(LoaderMessages[0], "entry0");
}

} // namespace
