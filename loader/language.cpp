/*
 * Reads the loader's command-line switches into shared state and picks the message language at
 * start-up from the language table. ParseSwitches has to run first so that RequestedLanguage is
 * set. ChooseStartupLanguage then tries the requested key, then a detected LANGID, then entry 0.
 * Every choice goes through ApplyLanguage, which loads that entry's message table and only then
 * records ActiveLanguageIndex.
 */
#include "loader/language.h"

#include <windows.h>

#include <algorithm>

#include "common/cmdline.h"
#include "common/registry.h"
#include "loader/messages.h"
#include "loader/state.h"

namespace {

unsigned char FoldAscii(unsigned char C)
{
    // Only a-z is folded; every byte above 127 passes unchanged, so the bytes of code-page
    // characters must match exactly.
    return (C >= 'a' && C <= 'z') ? static_cast<unsigned char>(C - ('a' - 'A')) : C;
}

const char SwitchNoQuestion[] = "/SP-";
const char SwitchLanguage[] = "/Lang=";
// sizeof counts the terminating null, so the prefix length is 6.
constexpr size_t SwitchLanguageLength = sizeof SwitchLanguage - 1;

// Index of the first entry whose LANGID fits under Mask and whose code page is 0 or the
// system's ANSI code page; -1 when none.
int32_t FindLanguageEntry(uint32_t LangId, uint32_t Mask)
{
    const uint32_t AnsiCodePage = GetACP();
    for (int32_t I = 0; I < LanguageCount; ++I) {
        const TSetupLanguageEntry& Entry = (*LanguageTable)[static_cast<size_t>(I)];
        // The full mask demands the whole LANGID; 0x3FF compares only the low ten bits, the
        // primary language, so 0x0C04 and 0x0404 both give 0x004 and match. The first fitting
        // entry in table order wins.
        if ((Entry.LocaleLangId() & Mask) != (LangId & Mask))
            continue;
        if (Entry.AnsiCodePage() == 0 || Entry.AnsiCodePage() == AnsiCodePage)
            return I;
    }
    return -1;
}

} // namespace

bool CompareTextNoCase(const std::string& A, const std::string& B)
{
    if (A.size() != B.size())
        return false;
    for (size_t I = 0; I < A.size(); ++I) {
        if (FoldAscii(static_cast<unsigned char>(A[I])) != FoldAscii(static_cast<unsigned char>(B[I])))
            return false;
    }
    return true;
}

void ParseSwitches()
{
    const int Count = CountArguments();
    // Argument 0 is the program itself; a later "/Lang=" overrides an earlier one.
    for (int I = 1; I <= Count; ++I) {
        const std::string S = ArgumentAt(I);
        if (CompareTextNoCase(S, SwitchNoQuestion))
            NoQuestionSwitch = true;
        else if (CompareTextNoCase(S.substr(0, SwitchLanguageLength), SwitchLanguage))
            RequestedLanguage = S.substr(std::min(S.size(), SwitchLanguageLength));
    }
}

void ApplyLanguage(int32_t Index)
{
    // A window request may carry any index; one out of range, or the active one, leaves the loaded
    // texts as they are.
    if (Index < 0 || Index >= LanguageCount || Index == ActiveLanguageIndex)
        return;
    const std::string& Blob = (*LanguageTable)[static_cast<size_t>(Index)].MessageTableData();
    LoadMessageTable(Blob.data(), static_cast<int32_t>(Blob.size()));
    // This is set only after LoadMessageTable returns, so a table that raises leaves the previous
    // index recorded.
    ActiveLanguageIndex = Index;
}

void ChooseStartupLanguage()
{
    if (!RequestedLanguage.empty()) {
        for (int32_t I = 0; I < LanguageCount; ++I) {
            if (CompareTextNoCase((*LanguageTable)[static_cast<size_t>(I)].LanguageKey(),
                                  RequestedLanguage)) {
                ApplyLanguage(I);
                return;
            }
        }
    }

    uint32_t Detected = 0;
    switch (SetupHeaderRecord.LanguageDetection()) {
    case DetectByUiLanguage:
        Detected = DetectUiLanguage();
        break;
    case DetectByUserLangId:
        Detected = GetUserDefaultLangID();
        break;
    default:
        break;
    }
    // Only the low 16 bits form a LANGID; 0 (no detection configured, or none found) falls through
    // to entry 0.
    const uint32_t LangId = Detected & 0xFFFF;
    if (LangId != 0) {
        int32_t Index = FindLanguageEntry(LangId, 0xFFFFFFFF);
        if (Index < 0)
            Index = FindLanguageEntry(LangId, 0x3FF);
        if (Index >= 0) {
            ApplyLanguage(Index);
            return;
        }
    }
    // With an empty table ApplyLanguage(0) is out of range and does nothing.
    ApplyLanguage(0);
}
