// The window shell's own operations that the page may call ("plugin:...").
#include "shell/webview.h"

#include <shobjidl.h>

#include "shell/call_args.h"
#include "shell/permissions.h"
#include "win32/win32.h"

namespace tidora::shell
{
namespace
{
using nlohmann::json;

// Pairs a direction name sent by the page with the Win32 hit-test code of that window edge or
// corner. Names are compared exactly, so "north" finds nothing.
struct Direction
{
    std::string_view name;
    int hit_test;
};
constexpr Direction DIRECTIONS[] = {
    {"North", HTTOP},
    {"South", HTBOTTOM},
    {"West", HTLEFT},
    {"East", HTRIGHT},
    {"NorthWest", HTTOPLEFT},
    {"NorthEast", HTTOPRIGHT},
    {"SouthWest", HTBOTTOMLEFT},
    {"SouthEast", HTBOTTOMRIGHT},
};

// The shell's own wording of a misfit: what was expected, not what came.
std::string expected_instead(const json& /*value*/, std::string_view expected)
{
    return "expected " + std::string(expected);
}

// The same function fills both slots, so both kinds of misfit read alike. Its first parameter goes
// unused but must stay, because the slots share that signature.
constexpr ArgumentTexts OPERATION_TEXTS{expected_instead, expected_instead};
constexpr std::string_view IN_RANGE = "an integer in range";

// The texts name the operation without its group: "set_size", not "window|set_size".
std::string_view operation_name(const Call& call) noexcept
{
    // "plugin:window|set_size" gives "set_size". Without a bar, find returns npos, npos + 1 wraps
    // to 0 and the whole name comes back. The result points into call.name and must not outlive
    // it.
    std::string_view name = call.name;
    return name.substr(name.find('|') + 1);
}

std::string point_json(PhysicalPosition position)
{
    // The braces become a JSON object because each inner pair starts with a string: x = -8 and y =
    // 0 give {"x":-8,"y":0}.
    return json{{"x", position.x}, {"y", position.y}}.dump();
}

std::string size_json(PhysicalSize size)
{
    return json{{"width", size.width}, {"height", size.height}}.dump();
}

void answer_status(const Responder& responder, const Status& status)
{
    // For operations with nothing to return: success answers null, failure answers with the
    // status's own error text.
    if (status)
        responder.resolve_null();
    else
        responder.reject(status.error());
}

// Blocks until the user closes the dialog, so it needs a thread of its own. There are three
// outcomes: an error, an empty optional when the user cancels, or the chosen path as UTF-8.
FolderPickerAnswer show_folder_dialog(const FolderPickerRequest& request)
{
    // Declared first so that it is destroyed last: the COM pointers below must be released while
    // the apartment still exists.
    win32::ComApartment com;
    win32::ComPtr<IFileOpenDialog> dialog;
    HRESULT hr = CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(dialog.put()));
    if (FAILED(hr))
        return fail(win32::hresult_text(hr));
    // The flags are added to the dialog's default options, not put in their place.
    // FOS_FORCEFILESYSTEM keeps out virtual folders, which have no file system path to return
    // below.
    FILEOPENDIALOGOPTIONS options = 0;
    dialog->GetOptions(&options);
    dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
    // A title that cannot be converted is not an error; the dialog just keeps its default one.
    if (!request.title.empty())
        if (auto title = text::utf8_to_wide(request.title))
            dialog->SetTitle(title->c_str());
    hr = dialog->Show(request.owner);
    // Cancelling arrives as a failing HRESULT, so this test must come before the FAILED test, or a
    // cancel would be reported as an error.
    if (hr == HRESULT_FROM_WIN32(ERROR_CANCELLED))
        return std::optional<std::string>{};
    if (FAILED(hr))
        return fail(win32::hresult_text(hr));
    win32::ComPtr<IShellItem> item;
    if (hr = dialog->GetResult(item.put()); FAILED(hr))
        return fail(win32::hresult_text(hr));
    // GetDisplayName allocates the string with the COM task allocator and leaves it to the caller
    // to free, hence this holder.
    win32::CoTaskMem<wchar_t> path;
    if (hr = item->GetDisplayName(SIGDN_FILESYSPATH, path.put()); FAILED(hr))
        return fail(win32::hresult_text(hr));
    return std::optional<std::string>{text::utf16_to_utf8(path.get())};
}
} // namespace

std::optional<int> resize_hit_test(std::string_view direction) noexcept
{
    // An unknown name gives none, which run_operation turns into a rejection that quotes the
    // direction.
    for (const Direction& d : DIRECTIONS)
        if (d.name == direction)
            return d.hit_test;
    return std::nullopt;
}

FolderPicker system_folder_picker(AppHandle app)
{
    // The captured handle and the copied request and callback let the work outlive this call. On
    // the normal path the answer is posted, so `done` runs from the shell's queue on the main
    // thread. If the thread cannot start, `done` runs at once, before the picker returns.
    return [app](const FolderPickerRequest& request, std::function<void(FolderPickerAnswer)> done) {
        // Out of memory on the dialog's thread leaves the call unanswered.
        if (!win32::start_detached_thread([app, request, done] {
                auto answer = show_folder_dialog(request);
                app.post([done, answer = std::move(answer)] { done(answer); });
            }))
            done(fail(win32::last_error_text()));
    };
}

// Tests the operation name against one branch after another; a branch that matches answers and
// returns. What matches no branch, or has no value to give, ends as "not supported". The folder
// picker is the one branch that answers later, through a callback.
void PageRouter::run_operation(Call& call)
{
    const Responder& respond = call.responder;
    const CallArgs args(call, operation_name(call), OPERATION_TEXTS);
    std::string_view name = call.name;
    // The name must start with the prefix; it is cut off here without a test.
    // "plugin:event|listen" becomes "event|listen", and the branches below compare that form.
    std::string_view op = name.substr(PAGE_OPERATION_PREFIX.size());

    if (op.starts_with("event|"))
    {
        if (op == "event|listen")
        {
            if (auto event = args.text("event"); !event)
                return respond.reject(event.error());
            // Ids count up and are not used twice by this router. The event name must be there but
            // is not recorded here, and neither is the id.
            return respond.resolve(std::to_string(next_listener_id_++));
        }
        if (op == "event|unlisten")
        {
            if (auto event = args.text("event"); !event)
                return respond.reject(event.error());
            return respond.resolve_null();
        }
        if (op == "event|emit")
        {
            auto event = args.text("event");
            if (!event)
                return respond.reject(event.error());
            // emit only queues the event, so success here means accepted, not yet delivered to the
            // listeners.
            return answer_status(respond, app_.emit(*event, args.optional("payload").dump()));
        }
    }
    if (op == "app|name")
        return respond.resolve(json_text(app_.manifest().identity.product_name));
    if (op == "app|version")
        return respond.resolve(json_text(app_.manifest().identity.version));
    if (op == "app|identifier")
        return respond.resolve(json_text(app_.manifest().identity.identifier));

    if (op.starts_with("window|"))
    {
        // The window may have been destroyed since the page made the call, so it is looked up anew
        // for each operation.
        auto window = app_.window(call.window_label);
        if (!window)
            return respond.reject(window_gone(call.window_label));

        // Both drags follow the pointer pressed in the window itself, so they are refused when the
        // page is not shown inside it. This comes before the direction is read, so a bad direction
        // is not reported in that case.
        bool pointer_drag = op == "window|start_dragging" || op == "window|start_resize_dragging";
        if (pointer_drag && !page_in_window_)
            return respond.reject(text::format(PAGE_NOT_IN_WINDOW, {name}));
        if (op == "window|start_dragging")
            return answer_status(respond, window->start_dragging());
        if (op == "window|start_resize_dragging")
        {
            auto direction = args.text("direction");
            if (!direction)
                return respond.reject(direction.error());
            auto hit = resize_hit_test(*direction);
            if (!hit)
                return respond.reject(text::format("unknown resize direction `{}`", {*direction}));
            return answer_status(respond, window->start_resize_dragging(*hit));
        }
        if (op == "window|internal_toggle_maximize")
            return answer_status(respond, window->toggle_maximize());
        if (op == "window|set_size")
        {
            auto width = args.integer<std::uint32_t>("width", IN_RANGE);
            if (!width)
                return respond.reject(width.error());
            auto height = args.integer<std::uint32_t>("height", IN_RANGE);
            if (!height)
                return respond.reject(height.error());
            return answer_status(respond, window->set_size({*width, *height}));
        }
        if (op == "window|set_position")
        {
            // Positions are signed, unlike sizes: a monitor to the left of or above the primary
            // one has negative coordinates.
            auto x = args.integer<std::int32_t>("x", IN_RANGE);
            if (!x)
                return respond.reject(x.error());
            auto y = args.integer<std::int32_t>("y", IN_RANGE);
            if (!y)
                return respond.reject(y.error());
            return answer_status(respond, window->set_position({*x, *y}));
        }
        if (op == "window|set_always_on_top")
        {
            auto value = args.boolean("value");
            if (!value)
                return respond.reject(value.error());
            return answer_status(respond, window->set_always_on_top(*value));
        }
        if (op == "window|show")
            return answer_status(respond, window->show());
        if (op == "window|hide")
            return answer_status(respond, window->hide());
        if (op == "window|close") // answered first: closing the last window ends the program
            return answer_status(respond, window->close());
        // A size or position the system cannot tell falls through to "not supported".
        if (op == "window|outer_size")
            if (auto size = window->outer_size())
                return respond.resolve(size_json(*size));
        if (op == "window|outer_position")
            if (auto position = window->outer_position())
                return respond.resolve(point_json(*position));
        if (op == "window|inner_size")
            if (auto size = window->inner_size())
                return respond.resolve(size_json(*size));
        if (op == "window|inner_position")
            if (auto position = window->inner_position())
                return respond.resolve(point_json(*position));
        if (op == "window|scale_factor")
            if (auto scale = window->scale_factor())
                return respond.resolve(json(*scale).dump());
        if (op == "window|title")
            if (auto title = window->title())
                return respond.resolve(json_text(*title));
        // Flags are read for the flag queries only; every other name falls through.
        auto flags = op.starts_with("window|is_") ? window->flags() : Result<WindowFlags>(fail("not a flag"));
        // Writes the JSON literals directly; `true` and `false` need no serializer.
        auto flag = [&](bool value) { respond.resolve(value ? "true" : "false"); };
        // Two cases end here: a name that is not a flag query, such as "window|theme", and a flag
        // query whose flags could not be read. The error's own text is replaced in both.
        if (!flags)
            return respond.reject(text::format(NOT_SUPPORTED, {name}));
        if (op == "window|is_maximized")
            return flag(flags->maximized);
        if (op == "window|is_minimized")
            return flag(flags->minimized);
        if (op == "window|is_visible")
            return flag(flags->visible);
        if (op == "window|is_focused")
            return flag(flags->focused);
        if (op == "window|is_resizable")
            return flag(flags->resizable);
        if (op == "window|is_maximizable")
            return flag(flags->maximizable);
        if (op == "window|is_minimizable")
            return flag(flags->minimizable);
        if (op == "window|is_decorated")
            return flag(flags->decorated);
        if (op == "window|is_closable")
            return flag(flags->closable);
    }

    if (op == "dialog|open")
    {
        if (!app_.folder_picker_enabled() || !picker_)
            return respond.reject("the folder picker is not available");
        // `directory` must be exactly true, so leaving it out is refused. `multiple` is refused
        // only when it is true and may be left out.
        if (args.optional("directory") != true || args.optional("multiple") == true)
            return respond.reject("the folder picker picks one folder: `directory` must be true and `multiple` false");
        const json& title = args.optional("title");
        if (!title.is_null() && !title.is_string())
            return respond.reject(args.invalid("title", expected_instead(title, "a string")));
        // A missing window is no error here: the dialog then opens without an owner.
        auto window = app_.window(call.window_label);
        FolderPickerRequest request;
        if (window)
            if (auto h = window->hwnd())
                request.owner = *h;
        if (title.is_string())
            request.title = title.get<std::string>();
        // The callback may run long after this function has returned, when `respond` and the call
        // it refers to may be gone, so it gets a copy. Copies share one answer.
        Responder responder = respond;
        picker_(request, [responder](FolderPickerAnswer answer) {
            // The outer test is for failure, the inner one for a choice: a cancelled dialog
            // succeeds with an empty optional and answers null.
            if (!answer)
                responder.reject(answer.error());
            else if (*answer)
                responder.resolve(json_text(**answer));
            else
                responder.resolve_null();
        });
        return;
    }
    // Also reached by names that the permission table grants but no branch handles, such as
    // "menu|new" or "window|is_enabled".
    respond.reject(text::format(NOT_SUPPORTED, {name}));
}
} // namespace tidora::shell
