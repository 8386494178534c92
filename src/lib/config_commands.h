// Saving the page's configuration record and applying what changed. Main
// thread; the configuration lock is never held while a window is changed.
#pragma once

#include "config/config.h"
#include "lib/app_state.h"
#include "shell/window.h"

namespace tidora::lib
{
// Saves the page's record with the bounds stored here (never the page's),
// replaces the record, then applies what changed in the layer, the opacity
// and the lock. A failed write rejects with the record unchanged; a failed
// layer rejects after file and record were replaced.
Status save_app_config(AppState& state, const shell::Window& window, config::AppConfig new_config);
} // namespace tidora::lib
