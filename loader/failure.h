// How failures reach the user: the step-failed message and the final error box.
#pragma once

#include <windows.h>

#include <string>

#include "loader/messages.h"

// Reads the thread's last error first, then raises a plain Exception with message 96 built
// from the step's message (unexpanded), the code in signed decimal and the system's text.
[[noreturn]] void RaiseLastErrorFor(TMessageId Step);

// The same message for a code already in hand, with the step's text given.
std::string StepFailedText(const std::string& StepText, uint32_t Code);

// Inside an exception handler: shows the exception's text in an error box captioned with
// message 68 (the system's default caption while it is empty); nothing for EAbort. Raises
// nothing: a text that cannot be built (no memory left) gives the out-of-memory text.
void ReportException() noexcept;

// The same box for a processor fault: its text, closed with a period by the same rule as an
// exception's message.
void ReportProcessorFault(const EXCEPTION_RECORD& Record) noexcept;

// The text shown for a processor fault.
std::string FaultText(const EXCEPTION_RECORD& Record);
