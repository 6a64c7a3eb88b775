/*
 * Path helpers that walk ANSI text by character through CharPrevA and IsDBCSLeadByte, so tests for
 * a trailing separator read the lead byte of the last character. StripTrailingSeparators asks
 * RootPrefixLength where to stop, and the existence checks go through it to GetFileAttributesA.
 * ExactAnsiText proves a conversion by converting back.
 */
#include "common/paths.h"

#include <cwchar>

namespace {

bool IsSeparator(char C)
{
    return C == '\\' || C == '/';
}

// The first byte of the last character of the first N bytes of S (N >= 1).
char LastCharLeadByte(const std::string& S, size_t N)
{
    return *CharPrevA(S.c_str(), S.c_str() + N);
}

} // namespace

int CharByteCountAt(const std::string& S, int I)
{
    // The check I < size makes sure a second byte exists, so a lead byte in the final position
    // counts as one byte.
    if (I >= 1 && I < static_cast<int>(S.size()) &&
        IsDBCSLeadByte(static_cast<BYTE>(S[I - 1])))
        return 2;
    return 1;
}

const char* LastCharPointer(const std::string& S)
{
    if (S.empty())
        return nullptr;
    return CharPrevA(S.c_str(), S.c_str() + S.size());
}

std::string EnsureTrailingSeparator(const std::string& S)
{
    if (S.empty() || IsSeparator(*LastCharPointer(S)))
        return S;
    return S + '\\';
}

int RootPrefixLength(const std::string& S, bool KeepRootSlash)
{
    const int L = static_cast<int>(S.size());
    // At is 1-based, so the positions it reads can be returned directly as lengths.
    auto At = [&S](int I) { return S[I - 1]; };

    // UNC: two separators, the server, a run of separators, the share. The prefix ends just
    // before the second run of separators after the leading pair.
    if (L >= 2 && IsSeparator(At(1)) && IsSeparator(At(2))) {
        int Runs = 0;
        int I = 3;
        // For "\\srv\share\x" (L 13), the run at 6 counts once and is skipped, and the run at 12
        // is the second, so 11 is returned, keeping "\\srv\share".
        while (I <= L) {
            if (IsSeparator(At(I))) {
                if (++Runs == 2)
                    return I - 1;
                while (I <= L && IsSeparator(At(I)))
                    ++I;
            } else {
                I += CharByteCountAt(S, I);
            }
        }
        return L;
    }
    if (L >= 1 && IsSeparator(At(1)))
        return KeepRootSlash ? 1 : 0;
    if (L == 0)
        return 0;

    // Drive: any one character followed by a colon.
    const int I = CharByteCountAt(S, 1) + 1;
    if (L < I || At(I) != ':')
        return 0;
    if (KeepRootSlash && L > I && IsSeparator(At(I + 1)))
        return I + 1;
    return I;
}

std::string StripTrailingSeparators(const std::string& S)
{
    const size_t R = static_cast<size_t>(RootPrefixLength(S, true));
    size_t N = S.size();
    // CharPrevA over the first N bytes finds where the last character starts, so the trail byte of
    // a double-byte character is never tested as a separator.
    while (N > R && IsSeparator(LastCharLeadByte(S, N)))
        --N;
    return N == S.size() ? S : S.substr(0, N);
}

std::string ExpandFullPath(const std::string& S)
{
    char Buffer[4096];
    char* FilePart = nullptr;
    const DWORD R = GetFullPathNameA(S.c_str(), sizeof(Buffer), Buffer, &FilePart);
    if (R > 0 && R < sizeof(Buffer))
        return std::string(Buffer, R);
    return S;
}

DWORD QueryPathAttributes(const std::string& Path)
{
    return GetFileAttributesA(StripTrailingSeparators(Path).c_str());
}

bool IsExistingDirectory(const std::string& Path)
{
    const DWORD Attributes = QueryPathAttributes(Path);
    return Attributes != INVALID_FILE_ATTRIBUTES && (Attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool IsExistingPath(const std::string& Path)
{
    return QueryPathAttributes(Path) != INVALID_FILE_ATTRIBUTES;
}

bool ExactAnsiText(const wchar_t* Wide, int Length, std::string& Text)
{
    if (Length <= 0 || Length > MaxExactAnsiLength)
        return false;
    // Room for three bytes a unit, as many as any ANSI code page takes.
    char Ansi[3 * MaxExactAnsiLength];
    const int Bytes = WideCharToMultiByte(CP_ACP, 0, Wide, Length, Ansi, sizeof Ansi, nullptr, nullptr);
    if (Bytes <= 0)
        return false;
    wchar_t Back[MaxExactAnsiLength];
    // Converting back and comparing unit by unit is the test of exactness; a different unit count
    // fails as well.
    if (MultiByteToWideChar(CP_ACP, 0, Ansi, Bytes, Back, MaxExactAnsiLength) != Length ||
        std::wmemcmp(Back, Wide, static_cast<size_t>(Length)) != 0)
        return false;
    Text.assign(Ansi, static_cast<size_t>(Bytes));
    return true;
}
