#include "common/classname.h"

#include <gtest/gtest.h>

#include <cxxabi.h>
#include <cstdlib>
#include <ios>
#include <new>
#include <stdexcept>
#include <string>
#include <typeinfo>

#include "common/exceptions.h"
#include "deep_name.h"

namespace {

// The name that the runtime's general demangler gives, or the mangled name where it gives none.
std::string DemanglerName(const char* Mangled)
{
    int Status = 0;
    char* Demangled = abi::__cxa_demangle(Mangled, nullptr, nullptr, &Status);
    if (Demangled == nullptr)
        return Mangled;
    const std::string Name = Demangled;
    std::free(Demangled);
    return Name;
}

// Well-formed names of each kind that the reader knows, with the text it must give: it reads
// them all (none comes back mangled) and agrees with the demangler on each.
TEST(ReadableClassName, ReadsEveryKindOfName)
{
    const struct {
        const char* Mangled;
        const char* Readable;
    } Cases[] = {
        {"i", "int"},
        {"y", "unsigned long long"},
        {"g", "__float128"},
        {"7MyError", "MyError"},
        {"1E", "E"},
        {"St9bad_alloc", "std::bad_alloc"},
        {"St13runtime_error", "std::runtime_error"},
        {"N2ns5InnerE", "ns::Inner"},
        {"N1a1b1cE", "a::b::c"},
        {"N7MyErrorE", "MyError"},
        {"N26abcdefghijklmnopqrstuvwxyz1zE", "abcdefghijklmnopqrstuvwxyz::z"},
        {"NSt8ios_base7failureB5cxx11E", "std::ios_base::failure[abi:cxx11]"},
        {"7MyErrorB3tag", "MyError[abi:tag]"},
        {"7MyErrorB1aB2bc", "MyError[abi:a][abi:bc]"},
        {"N2ns5InnerB3tagE", "ns::Inner[abi:tag]"},
        {"N2ns5InnerB1xB3yyyE", "ns::Inner[abi:x][abi:yyy]"},
        {"N12_GLOBAL__N_114NotAnExceptionE", "(anonymous namespace)::NotAnException"},
        {"N2ns12_GLOBAL__N_15ErrorE", "ns::(anonymous namespace)::Error"},
        {"N10_GLOBAL__N5ErrorE", "(anonymous namespace)::Error"},
        {"N12_GLOBAL_.N_15ErrorE", "(anonymous namespace)::Error"},
        {"N12_GLOBAL_$N_15ErrorE", "(anonymous namespace)::Error"},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(std::string("mangled: \"") + Case.Mangled + "\"");
        EXPECT_EQ(ReadableClassName(Case.Mangled), Case.Readable);
        EXPECT_EQ(DemanglerName(Case.Mangled), Case.Readable) << "the case itself is wrong";
    }
}

TEST(ReadableClassName, SameAsTheDemanglerForPlainAndNestedNames)
{
    const char* const Names[] = {
        // fundamental types
        "v", "w", "b", "c", "a", "h", "s", "t", "i", "j", "l", "m", "x", "y", "n", "o", "f", "d",
        "e", "g",
        // plain, std and nested names, ABI tags, anonymous namespaces
        "7MyError", "1E", "St9bad_alloc", "St13runtime_error", "N2ns5InnerE", "N1a1b1cE",
        "N7MyErrorE", "NSt8ios_base7failureB5cxx11E", "7MyErrorB3tag", "7MyErrorB1aB2bc",
        "N2ns5InnerB3tagE", "N12_GLOBAL__N_114NotAnExceptionE", "N2ns12_GLOBAL__N_15ErrorE",
        "N10_GLOBAL__N5ErrorE", "N9_GLOBAL_N5ErrorE", "N12_GLOBAL__X_15ErrorE",
        "N12_GLOBAL_.N_15ErrorE", "N12_GLOBAL_$N_15ErrorE",
        "N26abcdefghijklmnopqrstuvwxyz1zE",
        // not names at all: the demangler gives none either
        "", "0", "3ab", "3abcd", "N", "NE", "N3abc", "N3abcEx", "St",
        "7MyErrorB", "7MyErrorB0", "99999abc", "ii", "q", "E", "N3abcE3def",
        // lengths that do not match the names
        "9MyError", "6MyError", "N2ns6InnerE", "7MyErrorB4tag",
    };
    for (const char* Name : Names) {
        SCOPED_TRACE(std::string("mangled: \"") + Name + "\"");
        EXPECT_EQ(ReadableClassName(Name), DemanglerName(Name));
    }
}

struct NotAnException {};

template <class T> struct Wrap {};

class DerivedException : public Exception {
public:
    DerivedException() : Exception("Derived failure!") {}
};


namespace Outer {
struct Plain {};
namespace Inner {
class Nested {};
}
} // namespace Outer

TEST(ReadableClassName, SameAsTheDemanglerForTheNamesOfThisProgram)
{
    const std::type_info* const Types[] = {
        &typeid(int), &typeid(unsigned long long), &typeid(NotAnException),
        &typeid(DerivedException), &typeid(Exception), &typeid(EOutOfMemory), &typeid(EAbort),
        &typeid(Outer::Plain), &typeid(Outer::Inner::Nested), &typeid(DeepName),
        &typeid(std::bad_alloc), &typeid(std::bad_array_new_length), &typeid(std::bad_cast),
        &typeid(std::exception), &typeid(std::length_error), &typeid(std::ios_base::failure),
    };
    for (const std::type_info* Type : Types) {
        SCOPED_TRACE(std::string("mangled: \"") + Type->name() + "\"");
        EXPECT_NE(ReadableClassName(Type->name()), Type->name()) << "not read";
        EXPECT_EQ(ReadableClassName(Type->name()), DemanglerName(Type->name()));
    }
}

TEST(ReadableClassName, OtherNamesStayMangled)
{
    const char* const Names[] = {
        "4WrapIiE",                       // a template
        "N12_GLOBAL__N_14WrapIiEE",       // a template in a namespace
        "Z4mainE5Local",                  // a local class
        "PKc",                            // a pointer
        "Ss",                             // an abbreviation
        "Dn",                             // a two-letter fundamental type
        "NStE",                           // the namespace std itself
        "07MyError",                      // a length with a leading zero
    };
    for (const char* Name : Names) {
        SCOPED_TRACE(std::string("mangled: \"") + Name + "\"");
        EXPECT_EQ(ReadableClassName(Name), Name);
    }
    EXPECT_EQ(ReadableClassName(typeid(Wrap<int>).name()), typeid(Wrap<int>).name());
}

} // namespace
