#include "shell/tray.h"

#include <shellapi.h>

#include <algorithm>
#include <atomic>

#include "win32/win32.h"

namespace tidora::shell
{
namespace
{
constexpr wchar_t TRAY_CLASS[] = L"TidoraTray";
constexpr UINT_PTR HOVER_TIMER = 1;
// While the pointer is over the icon, its departure is noticed about this many milliseconds late
// at worst, unless the thread is busy.
constexpr UINT HOVER_POLL_MS = 100;

// Each icon built in the process takes the next number, starting at 1.
std::atomic<UINT> next_icon_id{1};

// Straight (not premultiplied) alpha, as icons take it.
win32::UniqueHicon icon_from_rgba(const RgbaImage& image)
{
    const std::size_t pixels = std::size_t(image.width) * image.height;
    // Rejects an empty image, a pixel buffer of the wrong length (a 32 x 32 image needs exactly
    // 4096 bytes) and sides above 32767. The limit also keeps the casts to signed sizes below from
    // turning negative.
    if (!image.width || !image.height || image.rgba.size() != pixels * 4 || image.width > 0x7FFF ||
        image.height > 0x7FFF)
        return {};
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = static_cast<LONG>(image.width);
    info.bmiHeader.biHeight = -static_cast<LONG>(image.height); // top-down rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    win32::UniqueHbitmap color(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    if (!color || !bits)
        return {};
    auto* out = static_cast<std::uint8_t*>(bits);
    for (std::size_t i = 0; i < pixels; ++i)
    {
        // The image is stored red first, the bitmap blue first, so the outer two colours swap: 10,
        // 20, 30, 255 becomes 30, 20, 10, 255.
        out[4 * i + 0] = image.rgba[4 * i + 2];
        out[4 * i + 1] = image.rgba[4 * i + 1];
        out[4 * i + 2] = image.rgba[4 * i + 0];
        out[4 * i + 3] = image.rgba[4 * i + 3];
    }
    // The alpha channel decides; the mask only has to exist, all zero.
    const std::size_t mask_row = (image.width + 15) / 16 * 2;
    std::vector<std::uint8_t> zeros(mask_row * image.height, 0);
    win32::UniqueHbitmap mask(
        CreateBitmap(static_cast<int>(image.width), static_cast<int>(image.height), 1, 1, zeros.data()));
    if (!mask)
        return {};
    ICONINFO icon{TRUE, 0, 0, mask.get(), color.get()};
    return win32::UniqueHicon(CreateIconIndirect(&icon)); // copies both bitmaps
}

LRESULT CALLBACK tray_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) noexcept;

Status register_tray_class()
{
    WNDCLASSEXW tray_class{sizeof tray_class};
    tray_class.style = CS_DBLCLKS; // lets the notification area report double clicks
    tray_class.lpfnWndProc = tray_proc;
    tray_class.hInstance = GetModuleHandleW(nullptr);
    tray_class.lpszClassName = TRAY_CLASS;
    // The class is shared by all icons, so finding it already registered, as a second icon does,
    // counts as success.
    if (!RegisterClassExW(&tray_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return fail("failed to register the tray window class: " + win32::last_error_text());
    return success();
}

struct MouseMessage
{
    UINT message;
    TrayIconEventKind kind;
    MouseButton button;
    MouseButtonState state;
};
// Pointer moves are absent because they need the hover state. Windows sends a button-up after the
// double-click message too, so a double click yields click down, click up, double click, click up.
constexpr MouseMessage MOUSE_MESSAGES[] = {
    {WM_LBUTTONDOWN, TrayIconEventKind::click, MouseButton::left, MouseButtonState::down},
    {WM_LBUTTONUP, TrayIconEventKind::click, MouseButton::left, MouseButtonState::up},
    {WM_RBUTTONDOWN, TrayIconEventKind::click, MouseButton::right, MouseButtonState::down},
    {WM_RBUTTONUP, TrayIconEventKind::click, MouseButton::right, MouseButtonState::up},
    {WM_MBUTTONDOWN, TrayIconEventKind::click, MouseButton::middle, MouseButtonState::down},
    {WM_MBUTTONUP, TrayIconEventKind::click, MouseButton::middle, MouseButtonState::up},
    {WM_LBUTTONDBLCLK, TrayIconEventKind::double_click, MouseButton::left, MouseButtonState::up},
    {WM_RBUTTONDBLCLK, TrayIconEventKind::double_click, MouseButton::right, MouseButtonState::up},
    {WM_MBUTTONDBLCLK, TrayIconEventKind::double_click, MouseButton::middle, MouseButtonState::up},
};

// The notification carries no coordinates in the form used here, so the position is read when the
// message is handled. If the call fails, the result is 0, 0.
PhysicalPosition cursor_position() noexcept
{
    POINT point{};
    GetCursorPos(&point);
    return {point.x, point.y};
}
} // namespace

// ---------------------------------------------------------------------------

Result<TrayMenu> TrayMenu::create(std::vector<MenuItem> items)
{
    win32::UniqueHmenu menu(CreatePopupMenu());
    if (!menu)
        return fail("failed to create the tray menu: " + win32::last_error_text());
    UINT command = 1; // 0 is TrackPopupMenu's "nothing chosen"
    for (const MenuItem& item : items)
    {
        std::string label = item.text;
        if (item.accelerator)
            label += "\t" + *item.accelerator;
        auto wide = text::utf8_to_wide(label);
        if (!wide)
            return fail(text::format("failed to create menu item `{}`: {}", {item.id, wide.error()}));
        UINT flags = MF_STRING | (item.enabled ? MF_ENABLED : MF_GRAYED);
        if (!AppendMenuW(menu.get(), flags, command++, wide->c_str()))
            return fail(text::format("failed to create menu item `{}`: {}", {item.id, win32::last_error_text()}));
    }
    return TrayMenu(std::move(items), std::move(menu));
}

// ---------------------------------------------------------------------------

struct TrayIcon::Impl
{
    AppHandle app;
    UINT id = 0;
    UINT taskbar_created = 0; // the registered message; 0 when it could not be had
    win32::UniqueHwnd window;
    win32::UniqueHicon image;
    std::wstring tooltip; // cut to fit
    std::optional<TrayMenu> menu;
    TrayMenuHandler on_menu_event;
    TrayIconHandler on_icon_event;
    // True only between a successful add and the removal, so a build that fails earlier does not
    // try to delete an icon that was never there.
    bool added = false;

    // Hover tracking: the notification area reports moves only while the
    // pointer is over the icon and never reports that it left.
    bool hovering = false;
    // Set by each move and cleared by each poll; it matters only when the icon's rectangle cannot
    // be obtained.
    bool moved_since_poll = false;
    PhysicalPosition last_move;

    ~Impl()
    {
        remove();
    }

    NOTIFYICONDATAW data() const noexcept
    {
        NOTIFYICONDATAW nid{};
        nid.cbSize = sizeof nid;
        nid.hWnd = window.get();
        nid.uID = id;
        return nid;
    }

    // With its tooltip, image and callback message: at start and again when
    // a restarted taskbar has lost every icon.
    bool add() noexcept
    {
        NOTIFYICONDATAW nid = data();
        nid.uFlags = NIF_MESSAGE | NIF_TIP | (image ? NIF_ICON : 0);
        nid.uCallbackMessage = TRAY_CALLBACK_MESSAGE;
        nid.hIcon = image.get();
        tooltip.copy(nid.szTip, std::size(nid.szTip) - 1);
        if (!Shell_NotifyIconW(NIM_ADD, &nid))
            return false;
        added = true;
        return true;
    }

    // Can be called repeatedly: the clean-up and the destructor both come here, and the second
    // call finds nothing left to do.
    void remove() noexcept
    {
        if (added)
        {
            NOTIFYICONDATAW nid = data();
            Shell_NotifyIconW(NIM_DELETE, &nid);
            added = false;
        }
        if (window)
        {
            KillTimer(window.get(), HOVER_TIMER);
            // Cleared before the window is destroyed, so messages sent during destruction get
            // default handling instead of reaching this object.
            SetWindowLongPtrW(window.get(), GWLP_USERDATA, 0);
            // Only the creating thread can destroy it; at a clean-up on another
            // thread the process is ending anyway.
            if (GetWindowThreadProcessId(window.get(), nullptr) == GetCurrentThreadId())
                window.reset();
            else
                window.release();
        }
    }

    // Handlers run from the loop, like window events, so one never runs
    // inside another or inside a command.
    void icon_event(TrayIconEvent event)
    {
        // The task carries copies of the handler and the application handle, so it still works if
        // this object is gone when the loop runs it.
        if (on_icon_event)
            app.post([app = app, handler = on_icon_event, event]() mutable { handler(app, event); });
    }

    void menu_event(std::string id_text)
    {
        if (on_menu_event)
            app.post([app = app, handler = on_menu_event, id_text = std::move(id_text)]() mutable {
                handler(app, id_text);
            });
    }

    void pointer_moved()
    {
        // The first move after a leave, or after the build, is reported as an enter and starts the
        // timer; later ones are plain moves.
        TrayIconEvent event{hovering ? TrayIconEventKind::move : TrayIconEventKind::enter};
        event.position = cursor_position();
        last_move = event.position;
        moved_since_poll = true;
        if (!hovering)
        {
            hovering = true;
            SetTimer(window.get(), HOVER_TIMER, HOVER_POLL_MS, nullptr);
        }
        icon_event(event);
    }

    void poll_hover()
    {
        PhysicalPosition now = cursor_position();
        NOTIFYICONIDENTIFIER identifier{sizeof identifier};
        identifier.hWnd = window.get();
        identifier.uID = id;
        RECT rect{};
        bool left;
        if (SUCCEEDED(Shell_NotifyIconGetRect(&identifier, &rect)))
            left = !PtInRect(&rect, POINT{now.x, now.y});
        else // no rectangle (Wine): the pointer moved without the icon seeing it
            left = !moved_since_poll && (now.x != last_move.x || now.y != last_move.y);
        moved_since_poll = false;
        if (!left)
            return;
        hovering = false;
        KillTimer(window.get(), HOVER_TIMER);
        icon_event({TrayIconEventKind::leave, MouseButton::left, MouseButtonState::up, now});
    }

    void show_menu()
    {
        if (!menu || !menu->native())
            return;
        POINT at{};
        GetCursorPos(&at);
        // The menu closes when it loses the focus only if its owner is in the
        // foreground; the null message afterwards lets a second click work.
        SetForegroundWindow(window.get());
        UINT align = GetSystemMetrics(SM_MENUDROPALIGNMENT) ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
        // The call blocks until the menu closes and returns the chosen command itself instead of
        // sending a command message. Choosing the second item returns 2, which selects index 1
        // below; dismissing the menu returns 0 and posts nothing.
        UINT command = static_cast<UINT>(
            TrackPopupMenuEx(menu->native(), TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON | TPM_BOTTOMALIGN | align,
                             at.x, at.y, window.get(), nullptr));
        PostMessageW(window.get(), WM_NULL, 0, 0);
        if (command >= 1 && command <= menu->items().size())
            menu_event(menu->items()[command - 1].id);
    }

    void notification(UINT message)
    {
        if (message == WM_MOUSEMOVE)
        {
            pointer_moved();
            return;
        }
        // The click is posted before the menu opens, so the handler for a right click is queued
        // ahead of the one for the chosen item.
        for (const MouseMessage& mouse : MOUSE_MESSAGES)
            if (mouse.message == message)
                icon_event({mouse.kind, mouse.button, mouse.state, cursor_position()});
        if (message == WM_RBUTTONUP)
            show_menu();
    }
};

namespace
{
LRESULT CALLBACK tray_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) noexcept
{
    try
    {
        auto* impl = reinterpret_cast<TrayIcon::Impl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (impl && msg == TRAY_CALLBACK_MESSAGE)
        {
            // Legacy notifications: the mouse message is lParam itself.
            impl->notification(static_cast<UINT>(lparam));
            return 0;
        }
        if (impl && msg == WM_TIMER && wparam == HOVER_TIMER)
        {
            impl->poll_hover();
            return 0;
        }
        if (impl && impl->taskbar_created && msg == impl->taskbar_created)
        {
            // Fails when the icon is still there: nothing to do then.
            impl->add();
            return 0;
        }
    }
    catch (...)
    {
        // Nothing may leave a window procedure.
    }
    return DefWindowProcW(hwnd, msg, wparam, lparam);
}
} // namespace

TrayIcon::TrayIcon(std::unique_ptr<Impl> impl) : impl_(std::move(impl))
{
}

TrayIcon::~TrayIcon() = default;

void TrayIcon::remove() noexcept
{
    impl_->remove();
}

// Null once the icon has been removed.
HWND TrayIcon::hwnd() const noexcept
{
    return impl_->window.get();
}

UINT TrayIcon::id() const noexcept
{
    return impl_->id;
}

Result<std::shared_ptr<TrayIcon>> TrayIcon::build(const AppHandle& app, TrayIconOptions options)
{
    if (auto registered = register_tray_class(); !registered)
        return fail(registered.error());
    auto tooltip = text::utf8_to_wide(options.tooltip);
    if (!tooltip)
        return fail("failed to set the tray tooltip: " + tooltip.error());

    auto impl = std::make_unique<Impl>();
    impl->app = app;
    impl->id = next_icon_id++;
    impl->menu = std::move(options.menu);
    impl->on_menu_event = std::move(options.on_menu_event);
    impl->on_icon_event = std::move(options.on_icon_event);
    if (options.icon)
    {
        impl->image = icon_from_rgba(*options.icon);
        if (!impl->image)
            return fail("failed to make the tray icon's image");
    }
    std::size_t length = std::min(tooltip->size(), std::size(NOTIFYICONDATAW{}.szTip) - 1);
    if (length > 0 && length < tooltip->size() && IS_HIGH_SURROGATE((*tooltip)[length - 1]))
        --length; // never cut a character in half
    impl->tooltip = tooltip->substr(0, length);
    impl->taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
    // A hidden top-level window, not a message-only one: the menu needs an
    // owner that can come to the foreground, and only top-level windows get
    // the broadcast of a restarted taskbar.
    impl->window.reset(CreateWindowExW(WS_EX_TOOLWINDOW, TRAY_CLASS, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                       GetModuleHandleW(nullptr), nullptr));
    if (!impl->window)
        return fail("failed to create the tray window: " + win32::last_error_text());
    SetWindowLongPtrW(impl->window.get(), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(impl.get()));
    // Fails while there is no taskbar yet (a start at logon can come before
    // it); the icon is then added when the taskbar announces itself.
    impl->add();

    std::shared_ptr<TrayIcon> tray(new TrayIcon(std::move(impl)));
    // The shell owns the icon from here; its clean-up takes it away at exit.
    app.add_cleanup([tray] { tray->remove(); });
    return tray;
}
} // namespace tidora::shell
