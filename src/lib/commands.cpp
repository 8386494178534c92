// The command table: one entry per command, each a small wrapper that reads
// the command's inputs in the order of the table, runs the module's body and
// answers through a responder. A command joins the table only with its body.
#include "lib/lib.h"

#include <mutex>

namespace tidora::lib
{
namespace
{
using shell::AppHandle;
using shell::Call;

// An input that cannot be read rejects the call before the body runs.
#define TIDORA_READ(var, reader)                                                                                       \
    auto var = (reader);                                                                                               \
    if (!var)                                                                                                          \
    {                                                                                                                  \
        call.responder.reject(var.error());                                                                            \
        return;                                                                                                        \
    }

void get_config(Call& call, AppHandle& app)
{
    TIDORA_READ(state, read_state(call, app));
    config::AppConfig copy;
    {
        std::lock_guard lock((*state)->config_mutex);
        copy = (*state)->config;
    }
    respond_app_config(call, copy);
}

void exit_app(Call& call, AppHandle& app)
{
    // The loop handles the request after this answer; if it cannot be queued
    // the shell cleans up and ends the process here, leaving the call
    // unanswered.
    app.exit(0);
    respond_null(call, success());
}

struct Command
{
    std::string_view name;
    void (*run)(Call& call, AppHandle& app);
};

constexpr Command COMMANDS[] = {
    {"get_config", get_config},
    {"exit_app", exit_app},
};
} // namespace

bool invoke_handler(shell::Call& call, shell::AppHandle& app)
{
    // Exact byte-for-byte comparison over the whole name.
    for (const Command& command : COMMANDS)
    {
        if (call.name == command.name)
        {
            command.run(call, app);
            return true;
        }
    }
    return false;
}

std::vector<std::string_view> command_names()
{
    std::vector<std::string_view> names;
    for (const Command& command : COMMANDS)
        names.push_back(command.name);
    return names;
}
} // namespace tidora::lib
