#include "common/cmdline.h"

#include <windows.h>

#include "common/paths.h"
#include "common/platform.h"
#include "common/procedures.h"

namespace {

bool IsBlank(unsigned char C)
{
    return C >= 1 && C <= 32;
}

// The executable's whole path, or empty; see ArgumentAt.
std::string OwnModulePath()
{
    if (WindowsPlatformId != PlatformNT) {
        // These systems keep their names in the ANSI code page itself. The buffer has two bytes
        // more than the longest path the loader can open: an answer cut to it, which may drop the
        // first byte of a double-byte character at its end, still has more bytes than that.
        char Buffer[MAX_PATH + 2];
        const DWORD N = GetModuleFileNameA(nullptr, Buffer, sizeof Buffer);
        return N < MAX_PATH ? std::string(Buffer, N) : std::string();
    }
    // Asked in UTF-16 and turned into the ANSI code page here: the system's ANSI answer would
    // spell a character that the code page lacks as another, naming another file.
    using TGetModuleFileNameW = DWORD(WINAPI*)(HMODULE, LPWSTR, DWORD);
    TGetModuleFileNameW GetModuleFileName;
    FindProcedure(GetModuleHandleA("kernel32.dll"), "GetModuleFileNameW", GetModuleFileName);
    if (GetModuleFileName == nullptr)
        return std::string();
    wchar_t Wide[MAX_PATH + 1];
    // The length of the path; the whole buffer when it was cut.
    const DWORD Length = GetModuleFileName(nullptr, Wide, MAX_PATH + 1);
    std::string Path;
    if (Length == 0 || Length >= MAX_PATH || !ExactAnsiText(Wide, static_cast<int>(Length), Path) ||
        Path.size() >= MAX_PATH)
        return std::string();
    return Path;
}

} // namespace

std::string CommandLineTailOf(const char* CommandLine)
{
    const char* P = CommandLine;
    bool Quoting = false;
    // The program name: a quote anywhere in it toggles, so blanks between quotes belong to it.
    while (*P != '\0') {
        if (IsBlank(static_cast<unsigned char>(*P)) && !Quoting)
            break;
        if (*P == '"')
            Quoting = !Quoting;
        ++P;
    }
    while (IsBlank(static_cast<unsigned char>(*P)))
        ++P;
    return std::string(P);
}

const char* ScanArgument(const char* P, char* Dest, int32_t& Len)
{
    Len = 0;
    bool Quoting = false;
    while (*P != '\0' && (static_cast<unsigned char>(*P) > 32 || Quoting)) {
        if (*P == '"') {
            Quoting = !Quoting;
        } else {
            if (Dest != nullptr)
                Dest[Len] = *P;
            ++Len;
        }
        ++P;
    }
    return P;
}

const char* NextArgument(const char* P, std::string& Arg)
{
    for (;;) {
        while (IsBlank(static_cast<unsigned char>(*P)))
            ++P;
        if (P[0] == '"' && P[1] == '"')
            P += 2;
        else
            break;
    }
    int32_t Len = 0;
    ScanArgument(P, nullptr, Len);
    Arg.assign(static_cast<size_t>(Len), '\0');
    return ScanArgument(P, Len != 0 ? &Arg[0] : nullptr, Len);
}

int CountArgumentsOf(const char* CommandLine)
{
    const std::string Tail = CommandLineTailOf(CommandLine);
    const char* P = Tail.c_str();
    int Count = 0;
    std::string Arg;
    for (;;) {
        P = NextArgument(P, Arg);
        if (Arg.empty())
            return Count;
        ++Count;
    }
}

std::string ArgumentOf(const char* CommandLine, int I)
{
    const std::string Tail = CommandLineTailOf(CommandLine);
    const char* P = Tail.c_str();
    std::string Arg;
    int Index = 0;
    for (;;) {
        P = NextArgument(P, Arg);
        if (Arg.empty())
            return std::string();
        ++Index;
        if (Index == I)
            return Arg;
    }
}

std::string CommandLineTail()
{
    return CommandLineTailOf(GetCommandLineA());
}

int CountArguments()
{
    return CountArgumentsOf(GetCommandLineA());
}

std::string ArgumentAt(int I)
{
    if (I == 0)
        return OwnModulePath();
    return ArgumentOf(GetCommandLineA(), I);
}
