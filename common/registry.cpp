/*
 * Reads string values from the registry into text and parses "$"-prefixed hexadecimal, which
 * together let the UI language be found. The language comes from kernel32 when that function
 * exists. Otherwise a registry locale string is read and parsed as hexadecimal. The look-up
 * pointer can be swapped beforehand to force the registry road.
 */
#include "common/registry.h"

#include "common/platform.h"

// Replaceable so that DetectUiLanguage can be made to miss GetUserDefaultUILanguage.
TProcLookup UiLanguageProcLookup = GetProcAddress;

LONG OpenRegistryKeyInView(uint8_t View, HKEY Root, const char* SubKey, DWORD Options,
                           REGSAM Access, HKEY& Key)
{
    // Any View other than 2, including 0 as DetectUiLanguage passes it, keeps Access as the caller
    // gave it.
    if (View == 2)
        Access |= KEY_WOW64_64KEY;
    return RegOpenKeyExA(Root, SubKey, Options, Access, &Key);
}

bool ReadRegistryText(HKEY Key, const char* Name, std::string& Text, DWORD TypeA, DWORD TypeB)
{
    for (;;) {
        DWORD Type = 0;
        DWORD Size = 0;
        // The first query asks only for the type and the size in bytes, with no buffer.
        if (RegQueryValueExA(Key, Name, nullptr, &Type, nullptr, &Size) != ERROR_SUCCESS)
            return false;
        if (Type != TypeA && Type != TypeB)
            return false;
        // An empty value counts as found and gives empty text.
        if (Size == 0) {
            Text.clear();
            return true;
        }
        std::string Data(Size, '\0');
        const LONG Result = RegQueryValueExA(Key, Name, nullptr, &Type,
                                             reinterpret_cast<BYTE*>(&Data[0]), &Size);
        // A value that grew since the size query makes the loop start over with a fresh size.
        if (Result == ERROR_MORE_DATA)
            continue; // the value grew between the two reads
        if (Result != ERROR_SUCCESS || (Type != TypeA && Type != TypeB))
            return false;
        // The second query may report a smaller size; it is never trusted beyond the buffer.
        if (Size > Data.size())
            Size = static_cast<DWORD>(Data.size());
        // Trailing NULs are trimmed: "0409\0" of size 5 becomes "0409".
        while (Size > 0 && Data[Size - 1] == '\0')
            --Size;
        Data.resize(Size);
        // A list keeps exactly one terminating NUL, also when the stored data had none.
        if (Type == REG_MULTI_SZ && Size > 0)
            Data.push_back('\0');
        Text = std::move(Data);
        return true;
    }
}

bool ReadRegistrySzText(HKEY Key, const char* Name, std::string& Text)
{
    return ReadRegistryText(Key, Name, Text, REG_SZ, REG_EXPAND_SZ);
}

bool ParseInteger(const std::string& Text, uint32_t& Value)
{
    size_t End = Text.find('\0');
    if (End == std::string::npos)
        End = Text.size();
    // At least "$" and one digit: an empty locale gives "$" alone and fails.
    if (End < 2 || Text[0] != '$')
        return false;
    uint32_t Result = 0;
    int Significant = 0;
    for (size_t I = 1; I < End; ++I) {
        const char C = Text[I];
        uint32_t Digit;
        if (C >= '0' && C <= '9')
            Digit = C - '0';
        else if (C >= 'A' && C <= 'F')
            Digit = C - 'A' + 10;
        else if (C >= 'a' && C <= 'f')
            Digit = C - 'a' + 10;
        else
            return false;
        // Leading zeros are not counted: "$000000409" has three significant digits and yields
        // 0x409, while nine significant digits fail.
        if ((Significant > 0 || Digit != 0) && ++Significant > 8)
            return false;
        Result = (Result << 4) | Digit;
    }
    Value = Result;
    return true;
}

uint32_t DetectUiLanguage()
{
    using TGetUserDefaultUILanguage = LANGID(WINAPI*)();
    const FARPROC Proc = UiLanguageProcLookup(GetModuleHandleA("kernel32.dll"),
                                              "GetUserDefaultUILanguage");
    if (Proc)
        return reinterpret_cast<TGetUserDefaultUILanguage>(reinterpret_cast<void*>(Proc))();

    // Systems without that function keep the locale as hexadecimal text in the registry.
    std::string Locale;
    HKEY Key;
    // The NT family and the other family keep the locale under different keys and value names.
    if (WindowsPlatformId == PlatformNT) {
        if (OpenRegistryKeyInView(0, HKEY_USERS, ".DEFAULT\\Control Panel\\International", 0,
                                  KEY_QUERY_VALUE, Key) == ERROR_SUCCESS) {
            ReadRegistrySzText(Key, "Locale", Locale);
            RegCloseKey(Key);
        }
    } else if (OpenRegistryKeyInView(0, HKEY_CURRENT_USER,
                                     "Control Panel\\Desktop\\ResourceLocale", 0,
                                     KEY_QUERY_VALUE, Key) == ERROR_SUCCESS) {
        ReadRegistrySzText(Key, "", Locale);
        RegCloseKey(Key);
    }
    uint32_t Language;
    // The registry holds bare hexadecimal, so "$" is put in front; text that does not parse gives
    // 0.
    if (!ParseInteger("$" + Locale, Language))
        return 0;
    return Language;
}
