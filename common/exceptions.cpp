#include "common/exceptions.h"

// "内存不足" ("not enough memory") in code page 936.
EOutOfMemory::EOutOfMemory() : Exception("\xC4\xDA\xB4\xE6\xB2\xBB\xD7\xE3") {}
