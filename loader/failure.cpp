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

namespace {

// An address as the C library's "%p" prints it: lower-case hexadecimal, zero-filled to the
// width of a pointer (8 digits in the 32-bit program, 16 in the 64-bit one).
std::string AddressText(const void* Address)
{
    return HexText(reinterpret_cast<uintptr_t>(Address), 2 * sizeof(void*), false);
}


} // namespace

std::string FaultText(const EXCEPTION_RECORD& Record)
{
    if (Record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION && Record.NumberParameters >= 2) {
        // "Access violation at address %p (%s address %p)."
        return "\xb5\xd8\xd6\xb7 " + AddressText(Record.ExceptionAddress) +
               " \xb4\xa6\xb7\xa2\xc9\xfa\xb7\xc3\xce\xca\xb3\xe5\xcd\xbb\xa3\xa8" +
               (Record.ExceptionInformation[0] == 0 ? "\xb6\xc1\xc8\xa1" : "\xd0\xb4\xc8\xeb") +
               "\xb5\xd8\xd6\xb7 " +
               AddressText(reinterpret_cast<void*>(Record.ExceptionInformation[1])) +
               "\xa3\xa9\xa1\xa3";
    }
    // "Processor exception %08X at address %p."
    return "\xb4\xa6\xc0\xed\xc6\xf7\xd2\xec\xb3\xa3 " + HexText(Record.ExceptionCode, 8, true) +
           "\xa3\xac\xb5\xd8\xd6\xb7 " + AddressText(Record.ExceptionAddress) + "\xa1\xa3";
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
