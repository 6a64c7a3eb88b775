// The loader's switches ("/SP-", "/Lang=") and the choice of the message language.
#pragma once

#include <cstdint>
#include <string>

// Equal when the lengths match and the bytes match after mapping a-z to A-Z; every other
// byte must be identical.
bool CompareTextNoCase(const std::string& A, const std::string& B);

// Reads the command line's arguments into NoQuestionSwitch and RequestedLanguage.
void ParseSwitches();

// Loads the message table of language entry Index unless Index is out of range or already
// active; raises what loading the table raises.
void ApplyLanguage(int32_t Index);

// Chooses the language at start-up: by "/Lang=" key, else by detected LANGID (exact, then
// primary language), else the first entry.
void ChooseStartupLanguage();
