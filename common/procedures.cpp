#include "common/procedures.h"

#include <cstdint>

namespace {

// Puts the process's error mode back when the load is over, whatever road it takes.
class ErrorModeRestorer {
public:
    explicit ErrorModeRestorer(UINT Mode) : Old(SetErrorMode(Mode)) {}
    ~ErrorModeRestorer() { SetErrorMode(Old); }
    ErrorModeRestorer(const ErrorModeRestorer&) = delete;
    ErrorModeRestorer& operator=(const ErrorModeRestorer&) = delete;

private:
    UINT Old;
};

// Keeps the thread's x87 control word across a library's start-up code: saved when made;
// pending x87 exceptions cleared and the word loaded back when destroyed.
class X87ControlWordKeeper {
public:
    X87ControlWordKeeper() { __asm__ __volatile__("fnstcw %0" : "=m"(Saved)); }
    ~X87ControlWordKeeper() { __asm__ __volatile__("fnclex\n\tfldcw %0" : : "m"(Saved)); }
    X87ControlWordKeeper(const X87ControlWordKeeper&) = delete;
    X87ControlWordKeeper& operator=(const X87ControlWordKeeper&) = delete;

private:
    uint16_t Saved;
};

} // namespace

HMODULE LoadLibraryQuietly(const std::string& Name, UINT ErrorMode)
{
    const ErrorModeRestorer Mode(ErrorMode); // destroyed last: the error mode comes back last
    const X87ControlWordKeeper ControlWord;
    return LoadLibraryA(Name.c_str());
}
