// A library whose start-up code disturbs the x87 unit: it loads another control word
// (24-bit precision, rounding toward zero) and leaves a zero-divide flag pending. It records the
// error mode that it saw while loading.
#include <windows.h>
#include <cstdint>

extern "C" {
__declspec(dllexport) UINT ObservedErrorMode = 0xFFFFFFFF;
}

// The control word this library leaves behind.
static const uint16_t LeftControlWord = 0x0C7F;

BOOL WINAPI DllMain(HINSTANCE, DWORD Reason, LPVOID)
{
    if (Reason == DLL_PROCESS_ATTACH) {
        ObservedErrorMode = SetErrorMode(0);
        SetErrorMode(ObservedErrorMode);
        __asm__ __volatile__("fldcw %0" : : "m"(LeftControlWord));
        volatile long double Zero = 0;
        volatile long double Quotient = 1.0L / Zero; // x87 division: sets the ZE flag
        (void)Quotient;
    }
    return TRUE;
}
