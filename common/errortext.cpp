/*
 * Turns failures into text for the user. CurrentExceptionText rethrows the exception being handled
 * to sort it into the loader's Exception, a failed allocation or anything else, and for anything
 * else falls back to a class name read through the C++ ABI. SystemErrorText trims what
 * FormatMessageA gives for a Win32 code.
 */
#include "common/errortext.h"

#include <windows.h>
#include <cxxabi.h>
#include <exception>
#include <new>
#include <typeinfo>

#include "common/classname.h"
#include "common/exceptions.h"
#include "common/paths.h"

std::string EndWithPeriod(const std::string& S)
{
    if (S.empty())
        return S;
    // The byte is compared unsigned, so bytes from 0x80 up count as above "." and get a period.
    if (static_cast<unsigned char>(*LastCharPointer(S)) > '.')
        return S + '.';
    return S;
}

namespace {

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

std::string CurrentExceptionText()
{
    const std::exception_ptr Current = std::current_exception();
    if (!Current)
        return "[ExceptObject=nil]";
    try {
        // Rethrowing lets the handlers sort the object by type. They are tried in order, so any
        // Exception subclass, EOutOfMemory included, is caught by the first.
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

uint32_t LastErrorOr(uint32_t Fallback)
{
    const DWORD Code = GetLastError();
    return Code != 0 ? Code : Fallback;
}
