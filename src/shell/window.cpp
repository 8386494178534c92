#include "shell/window_record.h"

#include <exception>

#include "shell/dpi.h"
#include "win32/win32.h"

namespace tidora::shell
{
namespace
{
constexpr wchar_t WINDOW_CLASS[] = L"TidoraWindow";
constexpr WORD APP_ICON_ID = 32512;

Theme system_theme() noexcept
{
    DWORD light = 1, size = sizeof light;
    RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                 L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size);
    return light ? Theme::light : Theme::dark;
}

struct WindowCreation
{
    WindowOwner* owner;
    std::shared_ptr<Window::Record> record;
};

LRESULT handle_window_message(WindowOwner& owner, const std::shared_ptr<Window::Record>& record, HWND hwnd, UINT msg,
                              WPARAM wparam, LPARAM lparam)
{
    const WindowDeclaration& decl = record->declaration;
    switch (msg)
    {
    case WM_NCCALCSIZE:
        // Frameless: the client area is the whole window, so no frame is drawn
        // even with a sizing border (kept for resizing from the page).
        if (!decl.decorations && wparam)
        {
            if (IsZoomed(hwnd))
            {
                auto& rect = reinterpret_cast<NCCALCSIZE_PARAMS*>(lparam)->rgrc[0];
                int frame_x = GetSystemMetrics(SM_CXFRAME) + GetSystemMetrics(SM_CXPADDEDBORDER);
                int frame_y = GetSystemMetrics(SM_CYFRAME) + GetSystemMetrics(SM_CXPADDEDBORDER);
                rect.left += frame_x;
                rect.right -= frame_x;
                rect.top += frame_y;
                rect.bottom -= frame_y;
            }
            return 0;
        }
        break;
    case WM_GETMINMAXINFO: {
        auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
        UINT dpi = window_dpi(hwnd);
        DWORD style = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE));
        DWORD ex_style = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE));
        auto outer = [&](double w, double h) {
            RECT rect{0, 0, scale_to_dpi(w, dpi), scale_to_dpi(h, dpi)};
            if (decl.decorations)
                AdjustWindowRectEx(&rect, style, FALSE, ex_style);
            return POINT{rect.right - rect.left, rect.bottom - rect.top};
        };
        if (decl.min_width || decl.min_height)
        {
            POINT min = outer(decl.min_width.value_or(0), decl.min_height.value_or(0));
            if (decl.min_width)
                info->ptMinTrackSize.x = min.x;
            if (decl.min_height)
                info->ptMinTrackSize.y = min.y;
        }
        if (decl.max_width || decl.max_height)
        {
            POINT max = outer(decl.max_width.value_or(0), decl.max_height.value_or(0));
            if (decl.max_width)
                info->ptMaxTrackSize.x = max.x;
            if (decl.max_height)
                info->ptMaxTrackSize.y = max.y;
        }
        return 0;
    }
    case WM_ERASEBKGND:
        // The web view paints everything; a transparent window must not be
        // filled with a brush first.
        return 1;
    case WM_MOVE: {
        RECT rect;
        if (GetWindowRect(hwnd, &rect))
        {
            WindowEvent event{WindowEventKind::moved};
            event.position = {rect.left, rect.top};
            owner.window_event(record, event);
        }
        break;
    }
    case WM_SIZE: {
        WindowEvent event{WindowEventKind::resized};
        event.size = {LOWORD(lparam), HIWORD(lparam)};
        owner.window_event(record, event);
        break;
    }
    case WM_ENTERSIZEMOVE:
        owner.window_event(record, WindowEvent{WindowEventKind::move_size_started});
        break;
    case WM_EXITSIZEMOVE:
        owner.window_event(record, WindowEvent{WindowEventKind::move_size_ended});
        break;
    case WM_ACTIVATE: {
        // Activation, not keyboard focus: the focus moves into the web view's
        // own child window while the panel stays the active window.
        WindowEvent event{WindowEventKind::focused};
        event.focused = LOWORD(wparam) != WA_INACTIVE;
        owner.window_event(record, event);
        break;
    }
    case WM_DPICHANGED: {
        const RECT& suggested = *reinterpret_cast<const RECT*>(lparam);
        SetWindowPos(hwnd, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                     suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
        WindowEvent event{WindowEventKind::scale_factor_changed};
        event.scale_factor = LOWORD(wparam) / double(DEFAULT_DPI);
        event.size = {static_cast<std::uint32_t>(suggested.right - suggested.left),
                      static_cast<std::uint32_t>(suggested.bottom - suggested.top)};
        owner.window_event(record, event);
        return 0;
    }
    case WM_SETTINGCHANGE:
        if (lparam && std::wstring_view(reinterpret_cast<const wchar_t*>(lparam)) == L"ImmersiveColorSet")
        {
            WindowEvent event{WindowEventKind::theme_changed};
            event.theme = system_theme();
            owner.window_event(record, event);
        }
        break;
    case WM_CLOSE:
        // Nothing of the program's own refuses a close: the window goes, and
        // with the last window the application.
        owner.window_event(record, WindowEvent{WindowEventKind::close_requested});
        DestroyWindow(hwnd);
        return 0;
    case WM_DESTROY:
        record->hwnd = nullptr;
        owner.window_destroyed(*record);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wparam, lparam);
}

LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) noexcept
{
    try
    {
        if (msg == WM_NCCREATE)
        {
            auto* creation = static_cast<WindowCreation*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
            creation->record->hwnd = hwnd;
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(creation));
        }
        auto* creation = reinterpret_cast<WindowCreation*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (!creation)
            return DefWindowProcW(hwnd, msg, wparam, lparam);
        if (msg == WM_NCDESTROY)
        {
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
            delete creation;
            return DefWindowProcW(hwnd, msg, wparam, lparam);
        }
        auto record = creation->record; // keeps the record alive through the message
        return handle_window_message(*creation->owner, record, hwnd, msg, wparam, lparam);
    }
    catch (...)
    {
        return DefWindowProcW(hwnd, msg, wparam, lparam);
    }
}

// A press that the page received becomes a press on our frame: the system's
// own move or size loop then follows the pointer until the button is up.
void start_frame_drag(HWND hwnd, int hit_test) noexcept
{
    POINT cursor{};
    GetCursorPos(&cursor);
    ReleaseCapture();
    PostMessageW(hwnd, WM_NCLBUTTONDOWN, static_cast<WPARAM>(hit_test),
                 MAKELPARAM(static_cast<short>(cursor.x), static_cast<short>(cursor.y)));
}

DWORD window_style(const WindowDeclaration& decl) noexcept
{
    DWORD style = WS_CLIPCHILDREN | WS_SYSMENU;
    style |= decl.decorations ? WS_OVERLAPPED | WS_CAPTION : WS_POPUP;
    if (decl.resizable)
        style |= WS_THICKFRAME;
    if (decl.maximizable)
        style |= WS_MAXIMIZEBOX;
    if (decl.minimizable)
        style |= WS_MINIMIZEBOX;
    return style;
}

DWORD window_ex_style(const WindowDeclaration& decl) noexcept
{
    DWORD ex_style = 0;
    // A tool window gets no taskbar button (and no Alt+Tab entry).
    if (decl.skip_taskbar)
        ex_style |= WS_EX_TOOLWINDOW;
    else
        ex_style |= WS_EX_APPWINDOW;
    if (decl.always_on_top)
        ex_style |= WS_EX_TOPMOST;
    if (!decl.focusable)
        ex_style |= WS_EX_NOACTIVATE;
    if (decl.no_redirection_bitmap)
        ex_style |= WS_EX_NOREDIRECTIONBITMAP;
    return ex_style;
}
} // namespace

std::string window_gone(std::string_view label)
{
    return text::format("window `{}` does not exist", {label});
}

Status register_window_class(HINSTANCE instance)
{
    WNDCLASSEXW window_class{sizeof window_class};
    window_class.lpfnWndProc = window_proc;
    window_class.hInstance = instance;
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    // The executable's own icon; absent in test programs, which is fine.
    window_class.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(APP_ICON_ID));
    window_class.lpszClassName = WINDOW_CLASS;
    if (!RegisterClassExW(&window_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return fail("failed to register the window class: " + win32::last_error_text());

    return success();
}

Result<std::shared_ptr<Window::Record>> create_window(const std::shared_ptr<WindowOwner>& owner,
                                                      const WindowDeclaration& decl)
{
    auto title = text::utf8_to_wide(decl.title);
    if (!title)
        return fail(text::format("failed to create window `{}`: {}", {decl.label, title.error()}));

    auto record = std::make_shared<Window::Record>();
    record->label = decl.label;
    record->declaration = decl;
    record->owner = owner;

    // Sized for the system DPI first, then for the monitor the window landed on.
    UINT dpi = system_dpi();
    auto creation = std::make_unique<WindowCreation>(WindowCreation{owner.get(), record});
    HWND hwnd = CreateWindowExW(window_ex_style(decl), WINDOW_CLASS, title->c_str(), window_style(decl),
                                decl.x ? scale_to_dpi(*decl.x, dpi) : 0, decl.y ? scale_to_dpi(*decl.y, dpi) : 0,
                                scale_to_dpi(decl.width, dpi), scale_to_dpi(decl.height, dpi), nullptr, nullptr,
                                GetModuleHandleW(nullptr), creation.get());
    // From WM_NCCREATE on, the window owns `creation` and frees it at WM_NCDESTROY.
    if (hwnd || record->hwnd)
        (void)creation.release();
    if (!hwnd)
        return fail(text::format("failed to create window `{}`: {}", {decl.label, win32::last_error_text()}));
    if (!decl.closable)
        EnableMenuItem(GetSystemMenu(hwnd, FALSE), SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);

    UINT actual = window_dpi(hwnd);
    PhysicalSize size = logical_to_physical(decl.width, decl.height, actual);
    RECT rect{0, 0, static_cast<LONG>(size.width), static_cast<LONG>(size.height)};
    if (decl.decorations)
        AdjustWindowRectEx(&rect, window_style(decl), FALSE, window_ex_style(decl));
    int x = decl.x ? scale_to_dpi(*decl.x, actual) : 0;
    int y = decl.y ? scale_to_dpi(*decl.y, actual) : 0;
    if (decl.center)
    {
        MONITORINFO info{sizeof info};
        if (GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTOPRIMARY), &info))
        {
            x = info.rcWork.left + (info.rcWork.right - info.rcWork.left - (rect.right - rect.left)) / 2;
            y = info.rcWork.top + (info.rcWork.bottom - info.rcWork.top - (rect.bottom - rect.top)) / 2;
        }
    }
    SetWindowPos(hwnd, nullptr, x, y, rect.right - rect.left, rect.bottom - rect.top,
                 SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);

    record->ready = true;
    if (decl.visible)
    {
        int show = decl.maximized ? SW_SHOWMAXIMIZED : decl.focus ? SW_SHOW : SW_SHOWNA;
        ShowWindow(hwnd, show);
    }
    return record;
}

const std::string& Window::label() const noexcept
{
    static const std::string none;
    return record_ ? record_->label : none;
}

Result<HWND> Window::hwnd() const
{
    if (!record_ || !record_->hwnd)
        return fail(window_gone(label()));
    return record_->hwnd;
}

Status Window::show() const
{
    auto h = hwnd();
    if (!h)
        return fail(h.error());
    ShowWindow(*h, record_->declaration.focus ? SW_SHOW : SW_SHOWNA);
    return success();
}

Status Window::hide() const
{
    auto h = hwnd();
    if (!h)
        return fail(h.error());
    ShowWindow(*h, SW_HIDE);
    return success();
}

Status Window::close() const
{
    auto h = hwnd();
    if (!h)
        return fail(h.error());
    PostMessageW(*h, WM_CLOSE, 0, 0);
    return success();
}

Status Window::toggle_maximize() const
{
    auto h = hwnd();
    if (!h)
        return fail(h.error());
    if (!(GetWindowLongPtrW(*h, GWL_STYLE) & WS_MAXIMIZEBOX))
        return fail("the window is not maximizable");
    ShowWindow(*h, IsZoomed(*h) ? SW_RESTORE : SW_MAXIMIZE);
    return success();
}

Status Window::start_dragging() const
{
    auto h = hwnd();
    if (!h)
        return fail(h.error());
    start_frame_drag(*h, HTCAPTION);
    return success();
}

Status Window::start_resize_dragging(int hit_test) const
{
    auto h = hwnd();
    if (!h)
        return fail(h.error());
    if (!(GetWindowLongPtrW(*h, GWL_STYLE) & WS_THICKFRAME))
        return fail("the window is not resizable");
    start_frame_drag(*h, hit_test);
    return success();
}

Status Window::set_focus() const
{
    auto h = hwnd();
    if (!h)
        return fail(h.error());
    if (IsIconic(*h))
        ShowWindow(*h, SW_RESTORE);
    if (!SetForegroundWindow(*h))
        return fail("failed to focus the window");
    return success();
}

Status Window::set_resizable(bool resizable) const
{
    auto h = hwnd();
    if (!h)
        return fail(h.error());
    LONG_PTR style = GetWindowLongPtrW(*h, GWL_STYLE);
    LONG_PTR wanted = resizable ? style | WS_THICKFRAME : style & ~LONG_PTR(WS_THICKFRAME);
    if (wanted != style)
    {
        SetLastError(0);
        if (!SetWindowLongPtrW(*h, GWL_STYLE, wanted) && GetLastError())
            return fail(win32::last_error_text());
        SetWindowPos(*h, nullptr, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    }
    record_->declaration.resizable = resizable;
    return success();
}

Status Window::set_always_on_top(bool on_top) const
{
    auto h = hwnd();
    if (!h)
        return fail(h.error());
    if (!SetWindowPos(*h, on_top ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE))
        return fail(win32::last_error_text());
    return success();
}

Status Window::set_size(PhysicalSize size) const
{
    auto h = hwnd();
    if (!h)
        return fail(h.error());
    if (!SetWindowPos(*h, nullptr, 0, 0, static_cast<int>(size.width), static_cast<int>(size.height),
                      SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE))
        return fail(win32::last_error_text());
    return success();
}

Status Window::set_position(PhysicalPosition position) const
{
    auto h = hwnd();
    if (!h)
        return fail(h.error());
    if (!SetWindowPos(*h, nullptr, position.x, position.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE))
        return fail(win32::last_error_text());
    return success();
}

namespace
{
// The window's outer (GetWindowRect) or client (GetClientRect) rectangle.
Result<RECT> rect_of(const Window& window, BOOL(WINAPI* get)(HWND, LPRECT))
{
    auto h = window.hwnd();
    if (!h)
        return fail(h.error());
    RECT rect{};
    if (!get(*h, &rect))
        return fail(win32::last_error_text());
    return rect;
}
} // namespace

Result<PhysicalSize> Window::outer_size() const
{
    auto rect = rect_of(*this, GetWindowRect);
    if (!rect)
        return fail(rect.error());
    return PhysicalSize{static_cast<std::uint32_t>(rect->right - rect->left),
                        static_cast<std::uint32_t>(rect->bottom - rect->top)};
}

Result<PhysicalPosition> Window::outer_position() const
{
    auto rect = rect_of(*this, GetWindowRect);
    if (!rect)
        return fail(rect.error());
    return PhysicalPosition{rect->left, rect->top};
}

Result<PhysicalSize> Window::inner_size() const
{
    auto rect = rect_of(*this, GetClientRect);
    if (!rect)
        return fail(rect.error());
    return PhysicalSize{static_cast<std::uint32_t>(rect->right), static_cast<std::uint32_t>(rect->bottom)};
}

Result<PhysicalPosition> Window::inner_position() const
{
    auto h = hwnd();
    if (!h)
        return fail(h.error());
    POINT origin{};
    ClientToScreen(*h, &origin); // cannot fail for a window that exists
    return PhysicalPosition{origin.x, origin.y};
}

Result<double> Window::scale_factor() const
{
    auto h = hwnd();
    if (!h)
        return fail(h.error());
    return window_dpi(*h) / double(DEFAULT_DPI);
}

Result<std::string> Window::title() const
{
    auto h = hwnd();
    if (!h)
        return fail(h.error());
    std::wstring title(static_cast<std::size_t>(GetWindowTextLengthW(*h)) + 1, L'\0');
    title.resize(static_cast<std::size_t>(GetWindowTextW(*h, title.data(), static_cast<int>(title.size()))));
    return text::utf16_to_utf8(title);
}

Result<WindowFlags> Window::flags() const
{
    auto h = hwnd();
    if (!h)
        return fail(h.error());
    const auto style = static_cast<DWORD>(GetWindowLongPtrW(*h, GWL_STYLE));
    WindowFlags flags;
    flags.maximized = IsZoomed(*h);
    flags.minimized = IsIconic(*h);
    flags.visible = IsWindowVisible(*h);
    flags.focused = GetForegroundWindow() == *h;
    flags.resizable = style & WS_THICKFRAME;
    flags.maximizable = style & WS_MAXIMIZEBOX;
    flags.minimizable = style & WS_MINIMIZEBOX;
    flags.decorated = (style & WS_CAPTION) == WS_CAPTION;
    flags.closable = !(GetMenuState(GetSystemMenu(*h, FALSE), SC_CLOSE, MF_BYCOMMAND) & MF_GRAYED);
    return flags;
}

Result<std::optional<Monitor>> Window::primary_monitor() const
{
    HMONITOR monitor = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTONULL);
    if (!monitor)
        return std::optional<Monitor>{};
    MONITORINFO info{sizeof info};
    if (!GetMonitorInfoW(monitor, &info))
        return fail(win32::last_error_text());
    Monitor result;
    result.size = {static_cast<std::uint32_t>(info.rcMonitor.right - info.rcMonitor.left),
                   static_cast<std::uint32_t>(info.rcMonitor.bottom - info.rcMonitor.top)};
    result.position = {info.rcMonitor.left, info.rcMonitor.top};
    result.scale_factor = monitor_scale(monitor);
    return std::optional<Monitor>{result};
}

Status Window::set_acrylic_background(std::uint32_t gradient_color) const
{
    auto h = hwnd();
    if (!h)
        return fail(h.error());
    win32::set_acrylic_background(*h, gradient_color);
    if (auto owner = record_->owner.lock())
        owner->acrylic_background_changed(*record_, gradient_color);
    return success();
}

void Window::on_window_event(WindowEventHandler handler) const
{
    if (record_)
        record_->handler = std::move(handler);
}
} // namespace tidora::shell
