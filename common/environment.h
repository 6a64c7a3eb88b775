// Environment variables, the Windows directory and the choice of the temporary root.
#pragma once

#include <cstdint>
#include <string>

// The value of the environment variable Name, of any length; empty when the variable is
// missing or empty.
std::string ReadEnvironmentVariable(const std::string& Name);

// Sets S's length to Count (keeping the bytes up to the smaller of the two lengths; a negative
// Count gives the empty text) and answers whether the old length was greater than Count.
bool ResizeAndCheckFit(std::string& S, int32_t Count);

// The Windows directory as GetWindowsDirectoryA gives it, without a separator added. When the
// system gives none, "." (the current directory) stands in for it.
std::string WindowsDirectoryPath();

// The directory under which temporary work directories are made: the first of TMP, TEMP and
// (on the NT family only) USERPROFILE that names an existing directory, else the Windows
// directory; expanded to a full path and ending in a separator. Read anew on every call.
std::string ChooseTempRoot();
