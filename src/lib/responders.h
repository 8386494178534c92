// Answers of the commands: the success value in its compact JSON form, or the
// failure text passed on unchanged.
#pragma once

#include <string>

#include "config/config.h"
#include "shell/call.h"
#include "text/text.h"

namespace tidora::lib
{
void respond_null(const shell::Call& call, const Status& result);
void respond_bool(const shell::Call& call, const Result<bool>& result);
void respond_text(const shell::Call& call, const Result<std::string>& result);
void respond_app_config(const shell::Call& call, const Result<config::AppConfig>& result);
void respond_window_mode(const shell::Call& call, const Result<config::WindowMode>& result);
} // namespace tidora::lib
