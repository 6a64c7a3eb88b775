// The loader window's protocol, served by its window procedure in process: the whole wParam
// selects a request.
#include <gtest/gtest.h>

#include <windows.h>

#include "loader/launch.h"
#include "loader/language.h"
#include "loader/messages.h"
#include "loader/state.h"
#include "tests/loader/blob.h"

namespace {

class LoaderWindowProtocol : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Two languages; entry I's message 0 reads "entryI".
        LanguageTable.reset(new std::vector<TSetupLanguageEntry>(2));
        LanguageCount = 2;
        for (size_t I = 0; I < 2; ++I) {
            std::vector<std::string> Texts = NumberedTexts("t");
            Texts[0] = "entry" + std::to_string(I);
            (*LanguageTable)[I].Texts[6] = MakeMessageBlob(Texts);
        }
        ActiveLanguageIndex = -1;
    }
    void TearDown() override
    {
        // Resets every shared global touched here, so later tests in the same process start with
        // no table, no language and no reboot request.
        ClearMessageTable();
        LanguageTable.reset();
        LanguageCount = 0;
        ActiveLanguageIndex = -1;
        RebootRequested = false;
    }
};

// Only the exact values 10000 (0x2710) and 10001 (0x2711) act. 0x12710 and 0x12711 share those low
// 16 bits, and 0x80002710 adds bit 31; all three answer 0 and change nothing.
TEST_F(LoaderWindowProtocol, RequestsAreTheWholeWParam)
{
    const struct {
        const char* What;
        UINT Message;
        WPARAM WParam;
        LPARAM LParam;
        LRESULT Answer;
        bool Reboot;
        int32_t Language;
    } Cases[] = {
        {"restart", LoaderControlMessage, 10000, 0, 1, true, 0},
        {"language switch", LoaderControlMessage, 10001, 1, 0, false, 1},
        {"low 16 bits of a restart", LoaderControlMessage, 0x12710, 0, 0, false, 0},
        {"low 16 bits of a language switch", LoaderControlMessage, 0x12711, 1, 0, false, 0},
        {"restart with bit 31", LoaderControlMessage, 0x80002710, 0, 0, false, 0},
        {"wParam 0", LoaderControlMessage, 0, 1, 0, false, 0},
        {"wParam 1", LoaderControlMessage, 1, 1, 0, false, 0},
        {"end of session", WM_QUERYENDSESSION, 10000, 0, 0, false, 0},
    };
    // The WM_QUERYENDSESSION case carries 10000 too, so the number counts only with
    // LoaderControlMessage.
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.What);
        // Each case starts from language 0 with no reboot requested, so one case's effect cannot
        // carry into the next.
        RebootRequested = false;
        ApplyLanguage(0);
        ASSERT_EQ(ActiveLanguageIndex, 0);
        EXPECT_EQ(LoaderWindowProc(nullptr, Case.Message, Case.WParam, Case.LParam), Case.Answer);
        EXPECT_EQ(RebootRequested, Case.Reboot);
        EXPECT_EQ(ActiveLanguageIndex, Case.Language);
        // Checks that the message texts were reloaded from the chosen entry, not just that the
        // index moved.
        EXPECT_EQ(LoaderMessages[0], "entry" + std::to_string(Case.Language));
    }
}

} // namespace
