#include "common/errortext.h"

#include <windows.h>
#include <cxxabi.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <typeinfo>

#include "common/exceptions.h"
#include "common/paths.h"

std::string EndWithPeriod(const std::string& S)
{
    if (S.empty())
        return S;
    if (static_cast<unsigned char>(*LastCharPointer(S)) > '.')
        return S + '.';
    return S;
}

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

// The name of the class of the exception being handled, at most 255 bytes.
std::string CurrentExceptionClassName()
{
    const std::type_info* Type = abi::__cxa_current_exception_type();
    if (!Type)
        return std::string();
    std::string Name = ReadableClassName(Type->name());
    if (Name.size() > 255)
        Name.resize(255);
    return Name;
}

} // namespace

std::string ReadableClassName(const char* Mangled)
{
    std::string Name;
    if (ReadTypeName(Mangled, Name))
        return Name;
    return Mangled;
}

std::string CurrentExceptionText()
{
    const std::exception_ptr Current = std::current_exception();
    if (!Current)
        return "[ExceptObject=nil]";
    try {
        std::rethrow_exception(Current);
    } catch (const Exception& E) {
        return EndWithPeriod(E.Message);
    } catch (const std::bad_alloc&) {
        return EndWithPeriod(EOutOfMemory().Message);
    } catch (...) {
        return CurrentExceptionClassName();
    }
}

std::string SystemErrorText(uint32_t Code)
{
    char Buffer[1024];
    DWORD Count = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                                     FORMAT_MESSAGE_ARGUMENT_ARRAY,
                                 nullptr, Code, 0, Buffer, sizeof(Buffer), nullptr);
    if (Count > sizeof(Buffer))
        Count = 0;
    while (Count > 0 && (static_cast<unsigned char>(Buffer[Count - 1]) < 0x21 ||
                         Buffer[Count - 1] == '.'))
        --Count;
    return std::string(Buffer, Count);
}

// The handler that std::terminate calls by default (an exception that nothing catches, or one
// raised while another unwinds). It writes the same report to the standard error stream as
// the runtime's own default handler, then aborts; defined here so that the runtime's
// version, which takes a general demangler along, stays out of the program.
namespace __gnu_cxx {
void __verbose_terminate_handler()
{
    static bool Terminating = false;
    if (Terminating) {
        std::fputs("terminate called recursively\n", stderr);
        std::abort();
    }
    Terminating = true;
    if (const std::type_info* Type = abi::__cxa_current_exception_type()) {
        std::fputs("terminate called after throwing an instance of '", stderr);
        std::fputs(ReadableClassName(Type->name()).c_str(), stderr);
        std::fputs("'\n", stderr);
        try {
            throw;
        } catch (const std::exception& E) {
            std::fputs("  what():  ", stderr);
            std::fputs(E.what(), stderr);
            std::fputs("\n", stderr);
        } catch (...) {
        }
    } else {
        std::fputs("terminate called without an active exception\n", stderr);
    }
    std::abort();
}
} // namespace __gnu_cxx
