#include "loader/failure.h"

#include <windows.h>

#include "common/errortext.h"
#include "common/exceptions.h"
#include "common/numtext.h"
#include "loader/faults.h"

std::string StepFailedText(const std::string& StepText, uint32_t Code)
{
    return FormatTableMessage(MsgStepFailedWithCode,
                              {StepText, DecimalText(static_cast<int32_t>(Code)),
                               SystemErrorText(Code)});
}

[[noreturn]] void RaiseLastErrorFor(TMessageId Step)
{
    const DWORD Code = GetLastError();
    throw Exception(StepFailedText(LoaderMessages[Step], Code));
}

namespace {

// EOutOfMemory's text with the period the rule gives it: shown when no memory is left to
// build a box's text.
const char OutOfMemoryBoxText[] = "\xC4\xDA\xB4\xE6\xB2\xBB\xD7\xE3.";

// Shows the final error box of a failed run, with the text MakeText gives, captioned with
// message 68 (no caption while it is empty, so that Windows shows its default one). Raises
// nothing: when the text cannot be built, the box shows the out-of-memory text.
template <class TextMaker>
void ShowFinalErrorBox(TextMaker MakeText) noexcept
{
    const std::string& Caption = LoaderMessages[MsgErrorCaption];
    std::string Text;
    const char* Shown = OutOfMemoryBoxText;
    try {
        Text = MakeText();
        Shown = Text.c_str();
    } catch (...) {
    }
    MessageBoxA(nullptr, Shown, Caption.empty() ? nullptr : Caption.c_str(), MB_ICONERROR);
}

} // namespace

void ReportException() noexcept
{
    try {
        throw;
    } catch (const EAbort&) {
        return;
    } catch (...) {
    }
    ShowFinalErrorBox([] { return CurrentExceptionText(); });
}

void ReportProcessorFault(const EXCEPTION_RECORD& Record) noexcept
{
    ShowFinalErrorBox([&Record] { return EndWithPeriod(FaultText(Record)); });
}
