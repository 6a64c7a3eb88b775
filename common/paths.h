// Operations on path texts: byte strings in the ANSI code page, which may be a double-byte
// code page. The backslash and the slash both count as separators; a separator that is added
// is always a backslash. No operation takes the second byte of a double-byte character for a
// separator, and none changes its input.
#pragma once

#include <windows.h>
#include <string>

// The byte length (2 or 1) of the character that starts at the 1-based position I of S: 2 when
// that byte is a lead byte and another byte of S follows it.
int CharByteCountAt(const std::string& S, int I);

// The first byte of the last character of S, as CharPrevA finds it from the end; nullptr for
// the empty text.
const char* LastCharPointer(const std::string& S);

// S with a backslash appended, unless S is empty or already ends in a separator.
std::string EnsureTrailingSeparator(const std::string& S);

// The byte length of the part of S that removing trailing separators must never touch: a UNC
// server and share ("\\server\share"), a drive ("C:", with KeepRootSlash also the separator
// after it) or, with KeepRootSlash, a lone leading separator. 0 when there is none.
int RootPrefixLength(const std::string& S, bool KeepRootSlash);

// S without its trailing separators; the root prefix (RootPrefixLength(S, true)) is kept.
std::string StripTrailingSeparators(const std::string& S);

// The full path of S (GetFullPathNameA with a 4096-byte buffer), or S unchanged when it cannot
// be expanded or the full path needs 4096 bytes or more.
std::string ExpandFullPath(const std::string& S);

// GetFileAttributesA of the path without its trailing separators; INVALID_FILE_ATTRIBUTES when
// the path names nothing that can be reached.
DWORD QueryPathAttributes(const std::string& Path);

// True when the path names an existing directory (with or without trailing separators).
bool IsExistingDirectory(const std::string& Path);

// True when the path names an existing file or directory.
bool IsExistingPath(const std::string& Path);

// The longest UTF-16 text that ExactAnsiText takes.
constexpr int MaxExactAnsiLength = MAX_PATH + 8;

// Length UTF-16 units at Wide in the ANSI code page, into Text: true when the code page spells
// them exactly (they turn back into the same characters); false, Text unchanged, when it
// cannot (it would put look-alike letters or question marks in the place of characters it
// lacks, naming another file), or when Length is 0 or above MaxExactAnsiLength.
bool ExactAnsiText(const wchar_t* Wide, int Length, std::string& Text);
