// How the tests write numbers, security identifiers and letter case as text.
#pragma once

#include <windows.h>
#include <cstdint>
#include <string>

// Upper-case hexadecimal without leading zeros ("1A2B"), as the loader writes window handles
// and the stand-in writes CRCs.
std::string Hex(uint64_t Value);

// A SID in its "S-1-..." form; "none" for a null SID, "?" when it cannot be converted.
std::string SidText(PSID Sid);

// Text with the ASCII letters a-z in upper case, every other byte as it was.
std::string AsciiUpperCase(std::string Text);
