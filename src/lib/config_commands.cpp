// Saving the page's configuration record.
#include "lib/config_commands.h"

#include "lib/layering.h"
#include "lib/rules/window_rules.h"
#include "lib/setup.h"

namespace tidora::lib
{
Status save_app_config(AppState& state, const shell::Window& window, config::AppConfig new_config)
{
    config::WindowMode stored_mode;
    float stored_opacity;
    bool stored_locked;
    {
        std::lock_guard lock(state.config_mutex);
        // The page's copies of the bounds are those of its start and go stale:
        // the stored ones win, absent ones included.
        new_config.window_x = state.config.window_x;
        new_config.window_y = state.config.window_y;
        new_config.window_width = state.config.window_width;
        new_config.window_height = state.config.window_height;
        stored_mode = state.config.window_mode;
        stored_opacity = state.config.opacity;
        stored_locked = state.config.locked;
    }
    // Written between the two lock sections; all writers run on this thread.
    // A file held since start-up (it could not be read) is never written
    // over: the change still holds for this run and reaches the window, but
    // the answer says it was not saved.
    Status saved = state.config_file.save(new_config);
    if (!saved && state.config_file.held().empty())
        return saved;
    const config::WindowMode mode = new_config.window_mode;
    const float opacity = new_config.opacity;
    const bool locked = new_config.locked;
    {
        std::lock_guard lock(state.config_mutex);
        state.config = std::move(new_config);
    }
    if (mode != stored_mode)
        if (Status applied = apply_window_mode(window, mode); !applied)
            return applied; // file and memory already hold the new record
    if (opacity_changed(stored_opacity, opacity))
        apply_window_opacity(window, opacity);
    if (locked != stored_locked)
        (void)window.set_resizable(!locked);
    return saved;
}
} // namespace tidora::lib
