/*
 * The windowed program's entry point, which passes control straight to entry_main.
 */
#include <windows.h>

#include "lib/lib.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    tidora::lib::entry_main();
}
