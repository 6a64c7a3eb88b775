// Numbers as text, the way the loader prints them everywhere: in messages, in the setup
// program's command line and in the processor-fault text.
#pragma once

#include <cstdint>
#include <string>

// Value in signed decimal: a minus sign for negative values, no leading zeros ("-2147483648",
// "0", "55808").
std::string DecimalText(int32_t Value);

// Value in hexadecimal with at least MinDigits digits (leading zeros fill up to that many),
// upper-case digits A-F when UpperCase is set, else a-f; no prefix. MinDigits 1 gives the
// plain form without leading zeros ("0", "3C2").
std::string HexText(uint64_t Value, int MinDigits, bool UpperCase);
