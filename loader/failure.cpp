#include "loader/failure.h"

#include <windows.h>

#include "common/errortext.h"
#include "common/exceptions.h"
#include "common/numtext.h"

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

void ReportException()
{
    try {
        throw;
    } catch (const EAbort&) {
        return;
    } catch (...) {
    }
    const std::string Text = CurrentExceptionText();
    const std::string& Caption = LoaderMessages[MsgErrorCaption];
    MessageBoxA(nullptr, Text.c_str(), Caption.empty() ? nullptr : Caption.c_str(), MB_ICONERROR);
}
