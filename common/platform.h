// The operating-system family, read once when the process starts.
#pragma once

#include <cstdint>

// 0 = Win32s, 2 = the NT family, any other value the 9x family. It is what GetVersionExA
// reports (its dwPlatformId; 0 while GetVersionExA fails), except that a report of the 9x
// family counts as the NT family on a system that has the NT family's functions. Why:
// README.md, "The elevated road".
extern uint32_t WindowsPlatformId;

constexpr uint32_t PlatformWin32s = 0;
constexpr uint32_t PlatformNT = 2;

// Reads WindowsPlatformId; called once at start-up, before anything else looks at it.
void ReadWindowsPlatformId();
