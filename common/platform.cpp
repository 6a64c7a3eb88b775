#include "common/platform.h"

#include <windows.h>

uint32_t WindowsPlatformId = 0;

void ReadWindowsPlatformId()
{
    OSVERSIONINFOA Info = {};
    Info.dwOSVersionInfoSize = sizeof(Info);
    if (GetVersionExA(&Info))
        WindowsPlatformId = Info.dwPlatformId;
}
