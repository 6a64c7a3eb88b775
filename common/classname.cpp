#include "common/classname.h"

#include <cstring>

namespace {

// The names of the fundamental types, by their one-letter codes.
struct TFundamentalName {
    char Code;
    const char* Name;
};
const TFundamentalName FundamentalNames[] = {
    {'v', "void"}, {'w', "wchar_t"}, {'b', "bool"}, {'c', "char"}, {'a', "signed char"},
    {'h', "unsigned char"}, {'s', "short"}, {'t', "unsigned short"}, {'i', "int"},
    {'j', "unsigned int"}, {'l', "long"}, {'m', "unsigned long"}, {'x', "long long"},
    {'y', "unsigned long long"}, {'n', "__int128"}, {'o', "unsigned __int128"}, {'f', "float"},
    {'d', "double"}, {'e', "long double"}, {'g', "__float128"},
};

// Reads one name at P: its length in decimal (no leading zero), that many bytes, then any
// number of ABI tags (B and a name), each written as "[abi:tag]". An anonymous namespace
// ("_GLOBAL__N_1" and the like) is written as "(anonymous namespace)". False when P does not
// hold such a name.
bool ReadSourceName(const char*& P, std::string& Out)
{
    for (bool Tag = false;; Tag = true) {
        if (*P < '1' || *P > '9')
            return false;
        size_t Length = 0;
        while (*P >= '0' && *P <= '9') {
            Length = Length * 10 + static_cast<size_t>(*P++ - '0');
            if (Length > 0xFFFF)
                return false;
        }
        for (size_t I = 0; I < Length; ++I)
            if (P[I] == '\0')
                return false;
        if (Tag)
            Out.append("[abi:").append(P, Length).append("]");
        else if (Length >= 10 && std::strncmp(P, "_GLOBAL_", 8) == 0 &&
                 (P[8] == '.' || P[8] == '_' || P[8] == '$') && P[9] == 'N')
            Out.append("(anonymous namespace)");
        else
            Out.append(P, Length);
        P += Length;
        if (*P != 'B')
            return true;
        ++P;
    }
}

// Reads a whole type name: a fundamental type, a name, "St" and a name, or a nested name (N,
// optionally St, one or more names, E).
bool ReadTypeName(const char* P, std::string& Out)
{
    if (P[0] != '\0' && P[1] == '\0') {
        for (const TFundamentalName& Entry : FundamentalNames)
            if (Entry.Code == P[0]) {
                Out = Entry.Name;
                return true;
            }
        return false;
    }
    const bool Nested = *P == 'N';
    if (Nested)
        ++P;
    if (P[0] == 'S' && P[1] == 't') {
        Out = "std::";
        P += 2;
    }
    if (!ReadSourceName(P, Out))
        return false;
    if (Nested) {
        while (*P != 'E') {
            Out += "::";
            if (!ReadSourceName(P, Out))
                return false;
        }
        ++P;
    }
    return *P == '\0';
}

} // namespace

std::string ReadableClassName(const char* Mangled)
{
    std::string Name;
    if (ReadTypeName(Mangled, Name))
        return Name;
    return Mangled;
}
