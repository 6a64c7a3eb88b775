#include "common/cmdline.h"

#include <windows.h>

namespace {

bool IsBlank(unsigned char C)
{
    return C >= 1 && C <= 32;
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
    if (I == 0) {
        char Buffer[MAX_PATH];
        const DWORD N = GetModuleFileNameA(nullptr, Buffer, MAX_PATH);
        // An answer that fills the buffer was cut short, and would name another file.
        return N < MAX_PATH ? std::string(Buffer, N) : std::string();
    }
    return ArgumentOf(GetCommandLineA(), I);
}
