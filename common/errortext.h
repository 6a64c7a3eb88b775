// Texts through which failures become words for the user.
#pragma once

#include <cstdint>
#include <string>

// S followed by "." when the first byte of its last character is above "." (0x2E): letters,
// digits, "?", ":", every double-byte character and more; S unchanged when it ends in ".",
// "!", ")", a blank, a control character or another byte up to 0x2E. The empty text stays
// empty.
std::string EndWithPeriod(const std::string& S);

// The text of the exception being handled: "[ExceptObject=nil]" outside any handler;
// EndWithPeriod of the message for an Exception (std::bad_alloc counts as EOutOfMemory); the
// class name (at most 255 characters) for any other object.
std::string CurrentExceptionText();

// The system's text for a Win32 error code without trailing blanks, control characters and
// periods; '' when the system has none.
std::string SystemErrorText(uint32_t Code);

// The thread's last error; Fallback where the call that failed left none.
uint32_t LastErrorOr(uint32_t Fallback);
