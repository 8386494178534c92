// Desktop layer, z-order, frame style and acrylic background of a window.
#include "win32/win32.h"

#include <dwmapi.h>

namespace tidora::win32
{
namespace
{
// mingw-w64's dwmapi.h lacks these.
constexpr DWORD DWMWA_USE_IMMERSIVE_DARK_MODE_ = 20;
constexpr DWORD DWMWA_WINDOW_CORNER_PREFERENCE_ = 33;
constexpr DWORD DWMWA_BORDER_COLOR_ = 34;
constexpr DWORD DWMWCP_ROUND_ = 2;
constexpr DWORD DWMWA_COLOR_NONE_ = 0xFFFFFFFE;

constexpr UINT Z_ORDER_ONLY = SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE; // 0x13
constexpr UINT SPAWN_WORKER_MESSAGE = 0x052C;

struct AccentPolicy
{
    DWORD accent_state;
    DWORD accent_flags;
    DWORD gradient_color;
    DWORD animation_id;
};
static_assert(sizeof(AccentPolicy) == 16);

struct CompositionAttributeData
{
    DWORD attribute;
    void* data;
    SIZE_T size;
};

using SetWindowCompositionAttributeFn = BOOL(WINAPI*)(HWND, CompositionAttributeData*);
} // namespace

BOOL CALLBACK find_desktop_view_host(HWND top_level, LPARAM slot) noexcept
{
    if (!FindWindowExW(top_level, nullptr, L"SHELLDLL_DefView", nullptr))
        return TRUE;
    if (slot)
        *reinterpret_cast<HWND*>(slot) = top_level;
    return FALSE;
}

Status embed_in_desktop(HWND hwnd)
{
    HWND progman = FindWindowW(L"Progman", nullptr);
    if (!progman)
        return fail("Unable to find Windows desktop shell window");

    // Asks the shell to create its wallpaper worker; only a best effort.
    DWORD_PTR result = 0;
    SendMessageTimeoutW(progman, SPAWN_WORKER_MESSAGE, 0, 0, SMTO_NORMAL, 500, &result);

    HWND owner = progman;
    if (!FindWindowExW(progman, nullptr, L"SHELLDLL_DefView", nullptr))
    {
        HWND slot = nullptr;
        EnumWindows(find_desktop_view_host, reinterpret_cast<LPARAM>(&slot));
        if (slot)
            owner = slot;
    }
    // GWLP_HWNDPARENT sets the owner, not the parent: the window stays top-level.
    SetWindowLongPtrW(hwnd, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(owner));
    SetWindowPos(hwnd, HWND_BOTTOM, 0, 0, 0, 0, Z_ORDER_ONLY);
    return success();
}

void clear_owner_and_make_topmost(HWND hwnd) noexcept
{
    SetWindowLongPtrW(hwnd, GWLP_HWNDPARENT, 0);
    SetWindowPos(hwnd, HWND_TOPMOST, 0, 0, 0, 0, Z_ORDER_ONLY);
}

void send_to_bottom(HWND hwnd) noexcept
{
    SetWindowPos(hwnd, HWND_NOTOPMOST, 0, 0, 0, 0, Z_ORDER_ONLY);
    SetWindowPos(hwnd, HWND_BOTTOM, 0, 0, 0, 0, Z_ORDER_ONLY);
}

void apply_window_frame_style(HWND hwnd) noexcept
{
    // Cosmetic: each call's failure is ignored and the next is still made.
    const DWORD dark = 1, corner = DWMWCP_ROUND_, border = DWMWA_COLOR_NONE_;
    DwmSetWindowAttribute(hwnd, DWMWA_USE_IMMERSIVE_DARK_MODE_, &dark, sizeof dark);
    DwmSetWindowAttribute(hwnd, DWMWA_WINDOW_CORNER_PREFERENCE_, &corner, sizeof corner);
    DwmSetWindowAttribute(hwnd, DWMWA_BORDER_COLOR_, &border, sizeof border);
}

void set_window_rect(HWND hwnd, int x, int y, int width, int height) noexcept
{
    SetWindowPos(hwnd, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

void set_acrylic_background(HWND hwnd, std::uint32_t gradient_color) noexcept
{
    HMODULE user32 = GetModuleHandleW(L"user32.dll"); // loaded for the process' life
    if (!user32)
        return;
    // Undocumented, so looked up at run time; absent on some systems (and Wine).
    auto fn = reinterpret_cast<SetWindowCompositionAttributeFn>(
        reinterpret_cast<void*>(GetProcAddress(user32, "SetWindowCompositionAttribute")));
    if (!fn)
        return;
    AccentPolicy policy{4, 0, gradient_color, 0};
    CompositionAttributeData data{19, &policy, sizeof policy};
    fn(hwnd, &data);
}
} // namespace tidora::win32
