// Entry point: everything happens in the subsystems; this only wires them.
#include <windows.h>

#include "startup/startup.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    return RunProgram(__argc, __wargv);
}
