// The command table and its dispatcher: one page call is matched by its exact
// name, its inputs read, the module's body run and the call answered. Main
// thread.
#pragma once

#include <string_view>
#include <vector>

#include "shell/app.h"

namespace tidora::lib
{
// The command dispatcher: exact, byte-for-byte name match. Answers the call
// and returns true, or returns false without answering.
bool invoke_handler(shell::Call& call, shell::AppHandle& app);

// The names in the command table, in table order.
std::vector<std::string_view> command_names();
} // namespace tidora::lib
