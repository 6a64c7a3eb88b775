#include "common/environment.h"

#include <windows.h>

#include "common/paths.h"
#include "common/platform.h"

bool ResizeAndCheckFit(std::string& S, int32_t Count)
{
    const bool OldWasLonger = static_cast<int64_t>(S.size()) > Count;
    S.resize(Count > 0 ? static_cast<size_t>(Count) : 0);
    return OldWasLonger;
}

std::string ReadEnvironmentVariable(const std::string& Name)
{
    std::string Value(255, '\0');
    for (;;) {
        const DWORD Count = GetEnvironmentVariableA(Name.c_str(), &Value[0],
                                                    static_cast<DWORD>(Value.size()));
        if (Count == 0)
            return std::string();
        // When the value did not fit, Count is the size it needs with its NUL: read again.
        if (ResizeAndCheckFit(Value, static_cast<int32_t>(Count)))
            return Value;
    }
}

std::string WindowsDirectoryPath()
{
    char Buffer[260];
    const UINT Count = GetWindowsDirectoryA(Buffer, sizeof(Buffer));
    if (Count > 0 && Count < sizeof(Buffer))
        return std::string(Buffer, Count);
    // A directory longer than 259 bytes: Count is the size it needs, so read it once more into
    // a buffer of that size rather than give a path that names something else.
    if (Count >= sizeof(Buffer)) {
        std::string Long(Count, '\0');
        const UINT Again = GetWindowsDirectoryA(&Long[0], Count);
        if (Again > 0 && Again < Count)
            return Long.substr(0, Again);
    }
    // No Windows directory can be had: the current directory stands in for it, as ".", so that
    // the temporary root still comes out as a full path ending in a separator.
    return ".";
}

std::string ChooseTempRoot()
{
    std::string Candidate;
    const char* const Names[] = {"TMP", "TEMP", "USERPROFILE"};
    for (const char* Name : Names) {
        // USERPROFILE is an NT-family variable; other systems never read it.
        if (Name == Names[2] && WindowsPlatformId != PlatformNT)
            break;
        const std::string Value = ReadEnvironmentVariable(Name);
        if (!Value.empty() && IsExistingDirectory(Value)) {
            Candidate = Value;
            break;
        }
    }
    if (Candidate.empty())
        Candidate = WindowsDirectoryPath();
    return EnsureTrailingSeparator(ExpandFullPath(Candidate));
}
