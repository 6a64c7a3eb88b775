// Class names as a reader writes them, from the mangled form that std::type_info::name()
// gives: a small reader for the names that exceptions carry, in place of a general demangler.
#pragma once

#include <string>

// The readable form of a class name as std::type_info::name() gives it ("7MyError" ->
// "MyError", "N2ns5InnerE" -> "ns::Inner", "St9bad_alloc" -> "std::bad_alloc", "i" -> "int"):
// fundamental types and plain or nested names, with ABI tags and anonymous namespaces. Any
// other name (a template, a local class, ...) comes back unchanged.
std::string ReadableClassName(const char* Mangled);
