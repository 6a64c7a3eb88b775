/*
 * Both functions write digits backwards from the end of a fixed buffer, least significant first,
 * and return the filled tail. Twelve bytes hold a sign and ten digits, and sixteen hold every
 * nibble of a 64-bit value.
 */
#include "common/numtext.h"

std::string DecimalText(int32_t Value)
{
    char Text[12];
    char* P = Text + sizeof Text;
    // The magnitude as unsigned, so that -2147483648 needs no special case.
    uint32_t Rest = Value < 0 ? 0u - static_cast<uint32_t>(Value) : static_cast<uint32_t>(Value);
    do {
        *--P = static_cast<char>('0' + Rest % 10);
        Rest /= 10;
    } while (Rest != 0);
    if (Value < 0)
        *--P = '-';
    return std::string(P, Text + sizeof Text);
}

std::string HexText(uint64_t Value, int MinDigits, bool UpperCase)
{
    const char* Digits = UpperCase ? "0123456789ABCDEF" : "0123456789abcdef";
    char Text[16];
    char* P = Text + sizeof Text;
    int Count = 0;
    // The limit of 16 digits keeps a large MinDigits inside the buffer.
    while ((Value != 0 || Count < MinDigits) && Count < 16) {
        *--P = Digits[Value & 15];
        Value >>= 4;
        ++Count;
    }
    return std::string(P, Text + sizeof Text);
}
