#include <windows.h>

#include "lib/startup.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    tidora::lib::entry_main();
}
