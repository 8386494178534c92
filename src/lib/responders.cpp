#include "lib/responders.h"

namespace tidora::lib
{
namespace
{
template <class T, class Write> void respond_with(const shell::Call& call, const Result<T>& result, Write&& write)
{
    if (result)
        call.responder.resolve(write(*result));
    else
        call.responder.reject(result.error());
}
} // namespace

void respond_null(const shell::Call& call, const Status& result)
{
    respond_with(call, result, [](Unit) { return std::string("null"); });
}

void respond_bool(const shell::Call& call, const Result<bool>& result)
{
    respond_with(call, result, [](bool value) { return std::string(value ? "true" : "false"); });
}

void respond_text(const shell::Call& call, const Result<std::string>& result)
{
    respond_with(call, result, config::json_string);
}

void respond_app_config(const shell::Call& call, const Result<config::AppConfig>& result)
{
    respond_with(call, result, config::app_config_to_json);
}

void respond_window_mode(const shell::Call& call, const Result<config::WindowMode>& result)
{
    respond_with(call, result, config::window_mode_to_json);
}
} // namespace tidora::lib
