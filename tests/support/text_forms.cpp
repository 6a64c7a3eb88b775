/*
 * Formats numbers, SIDs and letter case for test messages.
 */
#include "support/text_forms.h"

#include <sddl.h>
#include <cstdio>

std::string Hex(uint64_t Value)
{
    char Text[24];
    // 0x00AB prints "AB" and 0 prints "0"; the 16 digits of the largest value fit the buffer.
    std::snprintf(Text, sizeof Text, "%llX", static_cast<unsigned long long>(Value));
    return Text;
}

std::string SidText(PSID Sid)
{
    if (Sid == nullptr)
        return "none";
    char* Text = nullptr;
    if (!ConvertSidToStringSidA(Sid, &Text))
        return "?";
    const std::string Result = Text;
    LocalFree(Text);
    return Result;
}

std::string AsciiUpperCase(std::string Text)
{
    for (char& C : Text)
        if (C >= 'a' && C <= 'z')
            C = static_cast<char>(C - 'a' + 'A');
    return Text;
}
