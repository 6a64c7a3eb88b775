// Reading registry values as text, and the user-interface language. Nothing here writes to
// the registry.
#pragma once

#include <windows.h>
#include <cstdint>
#include <string>

// RegOpenKeyExA(Root, SubKey, Options, Access, Key); View 2 adds KEY_WOW64_64KEY (the 64-bit
// registry view) to Access, every other View leaves it unchanged. Returns RegOpenKeyExA's
// result. The caller closes the key.
LONG OpenRegistryKeyInView(uint8_t View, HKEY Root, const char* SubKey, DWORD Options,
                           REGSAM Access, HKEY& Key);

// Reads the value Name ("" = the key's default value) of one of the types TypeA and TypeB as
// text: the data without trailing NUL bytes (REG_MULTI_SZ data ends in exactly one), NULs
// inside kept, REG_EXPAND_SZ not expanded. True when Text was set; on false Text is untouched.
bool ReadRegistryText(HKEY Key, const char* Name, std::string& Text, DWORD TypeA, DWORD TypeB);

// ReadRegistryText accepting REG_SZ and REG_EXPAND_SZ.
bool ReadRegistrySzText(HKEY Key, const char* Name, std::string& Text);

// Converts "$" followed by 1 to n hexadecimal digits (up to the end of Text or its first NUL
// byte; at most 8 of them significant, leading zeros not counting) into Value. Nothing else is
// accepted: no blank, sign or "0x". False (Value untouched) for anything else.
bool ParseInteger(const std::string& Text, uint32_t& Value);

// The user-interface LANGID: GetUserDefaultUILanguage when kernel32 has it, else the locale
// that the registry holds as hexadecimal text (HKEY_USERS\.DEFAULT\Control Panel\International
// "Locale" on the NT family, HKEY_CURRENT_USER\Control Panel\Desktop\ResourceLocale's default
// value elsewhere). 0 when none was found.
uint32_t DetectUiLanguage();

// How DetectUiLanguage looks up GetUserDefaultUILanguage in kernel32; GetProcAddress unless a
// test puts another look-up here to reach the registry road.
using TProcLookup = FARPROC(WINAPI*)(HMODULE Module, LPCSTR Name);
extern TProcLookup UiLanguageProcLookup;
