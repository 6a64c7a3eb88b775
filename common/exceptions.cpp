#include "common/exceptions.h"

#include <exception>
#include <new>
#include <typeinfo>

// "内存不足" ("not enough memory") in code page 936.
EOutOfMemory::EOutOfMemory() : Exception("\xC4\xDA\xB4\xE6\xB2\xBB\xD7\xE3") {}

// The helpers through which the standard library raises its exceptions. Those behind strings,
// vectors and the allocator report a size or an index that cannot be served: a size beyond
// what they can hold, an index past the end, a text made from a null pointer. On the loader's
// road only an impossible size or a bug reaches them, and each ends the run as a failed
// allocation does, with EOutOfMemory; so do the remaining text-carrying ones, which the
// loader never calls. Defining them here keeps the library's versions, and the string and
// exception classes those take along, out of the program. The cast and exception-mechanism
// helpers raise the library's own small exception classes.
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
