// What the mock runtime DLL (mock_runtime.cpp) records of the loader's call,
// and its exports that steer and report it.
#pragma once

#include <windows.h>

namespace tidora::mock_runtime
{
struct Recorded
{
    int calls;
    bool reserved;
    int runtime_type;
    bool options_null;
    wchar_t user_data[MAX_PATH];
};

// mock_set_mode(int): 0 completes at once with an error, 1 at once with the
// environment, 2 fails the call, 3 keeps the handler until mock_complete(bool).
// mock_recorded() -> const Recorded*; mock_environment_refs() -> LONG.
} // namespace tidora::mock_runtime
