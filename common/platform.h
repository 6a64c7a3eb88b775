// The operating-system family, read once when the process starts.
#pragma once

#include <cstdint>

// dwPlatformId of GetVersionExA: 0 = Win32s, 1 = the 9x family, 2 = the NT family.
// Stays 0 when GetVersionExA fails.
extern uint32_t WindowsPlatformId;

constexpr uint32_t PlatformWin32s = 0;
constexpr uint32_t PlatformNT = 2;

// Reads WindowsPlatformId; called once at start-up, before anything else looks at it.
void ReadWindowsPlatformId();
