// Our own definitions of some of the C++ library's internal functions, in place of the
// library's. They exist for the size limit of the shipped loader (150 KiB, see
// tools/check_product.py): each library version takes large parts of the library along.
//
// - The throw helpers (std::__throw_length_error and the others below) replace the members
//   of the library's functexcept.o, whose versions build the library's exception classes
//   that carry a std::string, and so take the prebuilt string instantiations
//   (string-inst.o, cow-string-inst.o) along. Without them the i686 loader measured
//   227,328 bytes (221,184 once -fdata-sections was dropped).
// - The verbose terminate handler (__gnu_cxx::__verbose_terminate_handler) replaces the
//   library's vterminate.o, whose version takes the general demangler (cp-demangle.o) and
//   with it the MinGW printf engine (mingw_pformat.o) along. Without it the i686 loader
//   measured 217,088 bytes (211,456 once -fdata-sections was dropped).
//
// A definition replaces the library's only when it is linked before the library is
// searched and when the library keeps that function in a member that nothing else pulls in:
// so this file is compiled into each program as one of its own objects (never through an
// archive, where link order decides), and it is written for GCC 12's libstdc++, whose
// functexcept.o holds exactly the fifteen throw helpers below (were the program to call a
// helper of that member that is missing here, the member would come in and the link fail
// with duplicate definitions) and whose vterminate.o holds the terminate handler alone. tools/check_product.py reads the product's link map and fails, naming the
// member, when any of these members comes in all the same.
#include <cxxabi.h>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>
#include <typeinfo>

#include "common/classname.h"
#include "common/exceptions.h"

#if !defined(__GLIBCXX__) || !defined(_GLIBCXX_RELEASE) || _GLIBCXX_RELEASE != 12 || __GNUC__ != 12
#error "common/libraryreplacements.cpp replaces members of GCC 12's libstdc++ (functexcept.o, vterminate.o); check them against this C++ library's sources (every throw helper of its functexcept.o here, nothing else there) and then update this check"
#endif

// The throw helpers. Those behind strings, vectors and the allocator report a size or an
// index that cannot be served: a size beyond what they can hold, an index past the end, a
// text made from a null pointer. On the loader's road only an impossible size or a bug
// reaches them, and each ends the run as a failed allocation does, with EOutOfMemory; so do
// the remaining text-carrying ones, which the loader never calls. The cast and
// exception-mechanism helpers raise the library's own small exception classes.
namespace std {

void __throw_bad_alloc() { throw EOutOfMemory(); }
void __throw_bad_array_new_length() { throw EOutOfMemory(); }
void __throw_length_error(const char*) { throw EOutOfMemory(); }
void __throw_out_of_range(const char*) { throw EOutOfMemory(); }
void __throw_out_of_range_fmt(const char*, ...) { throw EOutOfMemory(); }
void __throw_logic_error(const char*) { throw EOutOfMemory(); }
void __throw_invalid_argument(const char*) { throw EOutOfMemory(); }
void __throw_domain_error(const char*) { throw EOutOfMemory(); }
void __throw_runtime_error(const char*) { throw EOutOfMemory(); }
void __throw_range_error(const char*) { throw EOutOfMemory(); }
void __throw_overflow_error(const char*) { throw EOutOfMemory(); }
void __throw_underflow_error(const char*) { throw EOutOfMemory(); }
void __throw_bad_cast() { throw std::bad_cast(); }
void __throw_bad_typeid() { throw std::bad_typeid(); }
void __throw_bad_exception() { throw std::bad_exception(); }

} // namespace std

// The handler that std::terminate calls by default (an exception that nothing catches, or one
// raised while another unwinds). It writes the same report to the standard error stream as
// the library's own handler, then aborts. Everything it needs is gathered before the first
// byte is written: the exception's what() text, then the class name, which falls back to the
// mangled name when reading it fails (for want of memory), so the report is always whole.
namespace __gnu_cxx {
void __verbose_terminate_handler()
{
    static bool Terminating = false;
    if (Terminating) {
        std::fputs("terminate called recursively\n", stderr);
        std::abort();
    }
    Terminating = true;
    const std::type_info* const Type = abi::__cxa_current_exception_type();
    if (!Type) {
        std::fputs("terminate called without an active exception\n", stderr);
        std::abort();
    }
    // The object stays alive while this handler runs: it is still being handled.
    const char* What = nullptr;
    try {
        throw;
    } catch (const std::exception& E) {
        What = E.what();
    } catch (...) {
    }
    std::string Name;
    const char* ClassName = Type->name();
    try {
        Name = ReadableClassName(ClassName);
        ClassName = Name.c_str();
    } catch (...) {
    }
    std::fputs("terminate called after throwing an instance of '", stderr);
    std::fputs(ClassName, stderr);
    std::fputs("'\n", stderr);
    if (What) {
        std::fputs("  what():  ", stderr);
        std::fputs(What, stderr);
        std::fputs("\n", stderr);
    }
    std::abort();
}
} // namespace __gnu_cxx
