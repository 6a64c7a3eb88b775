// Splitting the process command line into arguments, with the loader's own rules (not the
// runtime's): a blank is any byte from 1 to 32; a double quote toggles quoting and is never
// copied; there is no escape character; a quote left open runs to the end of the text.
#pragma once

#include <cstdint>
#include <string>

// The command line after the program name and the blanks behind it, otherwise unchanged.
std::string CommandLineTail();

// Scans one argument from P. Copies its bytes into Dest when Dest is given; Len receives the
// argument's length either way. Returns the position of the byte that ended it.
const char* ScanArgument(const char* P, char* Dest, int32_t& Len);

// The next argument after P (empty quote pairs and blanks skipped first) and the position
// behind it. Arg is empty only when no argument is left.
const char* NextArgument(const char* P, std::string& Arg);

// Number of arguments in CommandLineTail().
int CountArguments();

// 0: the full path of the loader's executable in the ANSI code page, whole or not at all:
// empty when the system gives none, or only a part, or one of MAX_PATH bytes or more (more
// than the calls that open it take), or, on the NT family, one that the code page cannot
// spell exactly (read as UTF-16). I >= 1: the I-th argument of the tail; empty when there is
// no such argument.
std::string ArgumentAt(int I);

// The same operations over a given command line instead of the process's own.
std::string CommandLineTailOf(const char* CommandLine);
int CountArgumentsOf(const char* CommandLine);
std::string ArgumentOf(const char* CommandLine, int I);
