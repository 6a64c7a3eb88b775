// Brings every committed page of the loader's own image into memory and writes it once.
#pragma once

#include <windows.h>
#include <cstdint>

// Writes the first 32-bit word of every committed, non-guard page of the image's allocation,
// switching read-only and no-access regions to writable for the moment.
void MakeImageResident(const void* ImageBase);

// A locked OR of 0 into the word: the value stays, the page is written.
void ForcePageWrite(volatile LONG* Word);
