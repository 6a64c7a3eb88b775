// The loader's entry point.
#include <windows.h>

#include "loader/faults.h"
#include "loader/main.h"

void FaultPoint(int)
{
}

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    LoaderStartup();
    LoaderMain();
}
