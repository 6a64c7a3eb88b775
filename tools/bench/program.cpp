// The small setup program of the benchmark's start-up figure: it ends at once with exit
// code 0. Not part of the product and not a test.
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    return 0;
}
