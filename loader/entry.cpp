// The loader's entry point.
#include <windows.h>

#include "loader/main.h"
#include "loader/startup.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    LoaderStartup();
    LoaderMain();
}
