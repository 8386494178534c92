// The command table: one entry per command, each a small wrapper that reads
// the command's inputs in the order of the table, runs the module's body and
// answers through a responder. A command joins the table only with its body.
#include "lib/commands.h"

#include <mutex>

#include "files/files.h"
#include "lib/app_state.h"
#include "lib/args.h"
#include "lib/bounds.h"
#include "lib/config_commands.h"
#include "lib/layering.h"
#include "lib/responders.h"
#include "win32/win32.h"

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

// Answers with a snapshot of the configuration, so the page sees one consistent record even though
// it is turned into JSON after the lock is gone.
void get_config(Call& call, AppHandle& app)
{
    // The macro declares `state` as a Result around a pointer, hence the double dereference here
    // and in the wrappers below: one for the Result, one for the AppState.
    TIDORA_READ(state, read_state(call, app));
    config::AppConfig copy;
    {
        // The inner block ends the lock before the responder runs; the configuration lock must not
        // be held while the shell is called.
        std::lock_guard lock((*state)->config_mutex);
        copy = (*state)->config;
    }
    respond_app_config(call, copy);
}

void respond_file_items(const Call& call, const Result<std::vector<files::FileItem>>& result)
{
    if (result)
        call.responder.resolve(files::file_items_to_json(*result, call.responder.answer_buffer()));
    else
        call.responder.reject(result.error());
}

void list_folder(Call& call, AppHandle& app)
{
    TIDORA_READ(folder_path, read_text_arg(call, "folderPath"));
    TIDORA_READ(sort_mode, read_sort_mode_arg(call, "sortMode"));
    TIDORA_READ(state, read_state(call, app));
    // Called on the watcher's thread; a failed emission is ignored.
    const watcher::EmitFn emit = [app](std::string_view event, std::string payload) {
        (void)app.emit(event, std::move(payload));
    };
    respond_file_items(
        call, files::list_folder((*state)->folder_watcher, emit, (*state)->icon_cache, *folder_path, *sort_mode));
}

// The body's outcome isn't inspected: once the state has been read, the answer is null.
void refresh_icons(Call& call, AppHandle& app)
{
    TIDORA_READ(state, read_state(call, app));
    icon::refresh_icons((*state)->icon_cache);
    respond_null(call, success());
}

void respond_drop_result(const Call& call, const Result<files::DropResult>& result)
{
    if (result)
        call.responder.resolve(files::drop_result_to_json(*result));
    else
        call.responder.reject(result.error());
}

// The handle is unused but stays in the signature, since the table stores every wrapper under one
// function pointer type.
void drop_files(Call& call, AppHandle&)
{
    TIDORA_READ(sources, read_text_list_arg(call, "sources"));
    TIDORA_READ(target_dir, read_text_arg(call, "targetDir"));
    TIDORA_READ(drop_mode, read_drop_mode_arg(call, "dropMode"));
    respond_drop_result(call, files::drop_files(*sources, *target_dir, *drop_mode));
}

void open_item(Call& call, AppHandle&)
{
    TIDORA_READ(path, read_text_arg(call, "path"));
    respond_null(call, files::open_item(*path));
}

void reveal_in_explorer(Call& call, AppHandle&)
{
    TIDORA_READ(path, read_text_arg(call, "path"));
    respond_null(call, files::reveal_in_explorer(*path));
}

void open_folder_in_explorer(Call& call, AppHandle&)
{
    TIDORA_READ(path, read_text_arg(call, "path"));
    respond_null(call, files::open_folder_in_explorer(*path));
}

void rename_file_item(Call& call, AppHandle&)
{
    TIDORA_READ(old_path, read_text_arg(call, "oldPath"));
    TIDORA_READ(new_name, read_text_arg(call, "newName"));
    // Unlike the neighbouring file commands, which answer null, this one resolves with the text
    // the body returns.
    respond_text(call, files::rename_file_item(*old_path, *new_name));
}

void delete_file_item(Call& call, AppHandle&)
{
    TIDORA_READ(path, read_text_arg(call, "path"));
    TIDORA_READ(to_trash, read_bool_arg(call, "toTrash"));
    respond_null(call, files::delete_file_item(*path, *to_trash));
}

void set_window_mode(Call& call, AppHandle& app)
{
    TIDORA_READ(mode, read_window_mode_arg(call, "mode"));
    TIDORA_READ(state, read_state(call, app));
    TIDORA_READ(window, read_window(call, app));
    // `lib::` picks the body in the enclosing namespace, not this wrapper of the same name. The
    // page gets back the mode that was applied, or the reason the layer could not be entered.
    respond_window_mode(call, lib::set_window_mode(**state, *window, *mode));
}

// Position is read as signed, because a monitor left of or above the primary one has negative
// coordinates; the extents are unsigned. The values are stored as given: the
// `window_rect_storable` test applies to window events only.
void save_window_bounds(Call& call, AppHandle& app)
{
    TIDORA_READ(x, read_i32_arg(call, "x"));
    TIDORA_READ(y, read_i32_arg(call, "y"));
    TIDORA_READ(width, read_u32_arg(call, "width"));
    TIDORA_READ(height, read_u32_arg(call, "height"));
    TIDORA_READ(state, read_state(call, app));
    respond_null(call, store_window_bounds(**state, *x, *y, *width, *height));
}

// State and window are both read before the body, so a missing window rejects the call before the
// file or the record is touched.
void save_app_config(Call& call, AppHandle& app)
{
    TIDORA_READ(new_config, read_app_config_arg(call, "newConfig"));
    TIDORA_READ(state, read_state(call, app));
    TIDORA_READ(window, read_window(call, app));
    respond_null(call, lib::save_app_config(**state, *window, std::move(*new_config)));
}

void get_autostart(Call& call, AppHandle&)
{
    respond_bool(call, win32::get_autostart());
}

void set_autostart(Call& call, AppHandle&)
{
    TIDORA_READ(enabled, read_bool_arg(call, "enabled"));
    respond_bool(call, win32::set_autostart(*enabled));
}

void show_main_window(Call& call, AppHandle& app)
{
    TIDORA_READ(window, read_window(call, app));
    TIDORA_READ(state, read_state(call, app));
    lib::show_main_window(*window, **state);
    // The body reports no failure, so only an unreadable window or state can reject this call.
    respond_null(call, success());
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
    // Before the system's text when the command throws (out of memory, say).
    std::string_view failure;
};

constexpr Command COMMANDS[] = {
    {"get_config", get_config, "读取配置失败"},
    {"get_autostart", get_autostart, "读取开机启动项失败"},
    {"set_window_mode", set_window_mode, "设置窗口层级失败"},
    {"save_window_bounds", save_window_bounds, "保存窗口位置失败"},
    {"list_folder", list_folder, "读取文件夹失败"},
    {"refresh_icons", refresh_icons, "刷新图标失败"},
    {"drop_files", drop_files, "处理拖入文件失败"},
    {"open_item", open_item, "打开项目失败"},
    {"reveal_in_explorer", reveal_in_explorer, "Failed to open Explorer"},
    {"open_folder_in_explorer", open_folder_in_explorer, "Failed to open folder in Explorer"},
    {"rename_file_item", rename_file_item, "重命名失败"},
    {"delete_file_item", delete_file_item, "移入回收站失败"},
    {"save_app_config", save_app_config, "保存配置失败"},
    {"set_autostart", set_autostart, "写入开机启动项失败"},
    {"show_main_window", show_main_window, "显示窗口失败"},
    {"exit_app", exit_app, "退出失败"},
};

std::string_view failure_phrase(const Command& command, const Call& call)
{
    // A delete that passes the recycle bin by has the delete's own phrase.
    if (command.run == delete_file_item)
        if (auto to_trash = read_bool_arg(call, "toTrash"); to_trash && !*to_trash)
            return "删除文件失败";
    return command.failure;
}
} // namespace

bool invoke_handler(shell::Call& call, shell::AppHandle& app)
{
    // Exact byte-for-byte comparison over the whole name.
    for (const Command& command : COMMANDS)
    {
        if (call.name == command.name)
        {
            try
            {
                command.run(call, app);
            }
            catch (...)
            {
                call.responder.reject(
                    text::format("{}: {}", {failure_phrase(command, call), win32::current_exception_text()}));
            }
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
