// Exception classes shared by every part of the loader. Texts are byte strings in the
// ANSI code page; NUL bytes inside a message are kept.
#pragma once

#include <exception>
#include <string>

class Exception : public std::exception {
public:
    explicit Exception(std::string message) : Message(std::move(message)) {}
    const char* what() const noexcept override { return Message.c_str(); }
    std::string Message;
};

// Ends a run without a message box.
class EAbort : public Exception {
public:
    EAbort() : Exception("Operation aborted") {}
};

// Memory (a buffer, a table, the decoder's work area) could not be had.
class EOutOfMemory : public Exception {
public:
    EOutOfMemory();
};
