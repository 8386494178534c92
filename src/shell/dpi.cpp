/*
 * Sets the process's DPI awareness and answers DPI questions, trying the newest system function
 * first and stepping down when it is missing or fails. A window or monitor that yields no DPI gets
 * the system's, and that in turn ends at DEFAULT_DPI, so callers always have a non-zero value to
 * scale by.
 */
#include "shell/dpi.h"

#include <cmath>

#include "win32/win32.h"

namespace tidora::shell
{
namespace
{
// Looked up at run time: the executable's manifest declares no DPI awareness,
// and the newer functions are missing on older systems.
template <class F> F user32_function(const char* name) noexcept
{
    // Takes no reference on the module, so there is nothing to release.
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    return user32 ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(user32, name))) : nullptr;
}
} // namespace

void make_process_per_monitor_dpi_aware() noexcept
{
    using SetContext = BOOL(WINAPI*)(HANDLE);
    if (auto set_context = user32_function<SetContext>("SetProcessDpiAwarenessContext"))
    {
        // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2, then V1.
        if (set_context(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4))) ||
            set_context(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-3))))
            return;
        // Any other error, such as a context this system does not know, goes on to the older
        // calls.
        if (GetLastError() == ERROR_ACCESS_DENIED) // already set for this process
            return;
    }
    if (HMODULE shcore = LoadLibraryW(L"shcore.dll"))
    {
        using SetAwareness = HRESULT(WINAPI*)(int);
        // Only E_INVALIDARG moves on to the last resort; a refusal because awareness is already
        // set also ends here.
        auto set_awareness =
            reinterpret_cast<SetAwareness>(reinterpret_cast<void*>(GetProcAddress(shcore, "SetProcessDpiAwareness")));
        // PROCESS_PER_MONITOR_DPI_AWARE; shcore stays loaded for the process.
        if (set_awareness && set_awareness(2) != E_INVALIDARG)
            return;
    }
    SetProcessDPIAware();
}

UINT system_dpi() noexcept
{
    using GetForSystem = UINT(WINAPI*)();
    if (auto get = user32_function<GetForSystem>("GetDpiForSystem"))
        if (UINT dpi = get())
            return dpi;
    // A null window means the whole screen, whose horizontal DPI stands for the system's.
    win32::WindowDc screen(nullptr);
    int dpi = screen.get() ? GetDeviceCaps(screen.get(), LOGPIXELSX) : 0;
    return dpi > 0 ? static_cast<UINT>(dpi) : DEFAULT_DPI;
}

UINT window_dpi(HWND hwnd) noexcept
{
    using GetForWindow = UINT(WINAPI*)(HWND);
    if (auto get = user32_function<GetForWindow>("GetDpiForWindow"))
        if (UINT dpi = get(hwnd))
            return dpi;
    return system_dpi();
}

double monitor_scale(HMONITOR monitor) noexcept
{
    // Looked up on the first call only; later calls, from any thread, reuse the pointer, which may
    // be null.
    static const auto get_for_monitor = [] {
        using GetDpiForMonitor = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
        HMODULE shcore = LoadLibraryW(L"shcore.dll"); // stays loaded for the process
        return shcore ? reinterpret_cast<GetDpiForMonitor>(
                            reinterpret_cast<void*>(GetProcAddress(shcore, "GetDpiForMonitor")))
                      : nullptr;
    }();
    UINT x = 0, y = 0;
    // A zero x counts as a failure; 144 gives 144 / 96 = 1.5.
    if (get_for_monitor && SUCCEEDED(get_for_monitor(monitor, 0 /* MDT_EFFECTIVE_DPI */, &x, &y)) && x)
        return x / double(DEFAULT_DPI);
    return system_dpi() / double(DEFAULT_DPI);
}

LONG scale_to_dpi(double logical, UINT dpi) noexcept
{
    // The product is a double, so nothing is cut off before rounding: 15 at 120 DPI is 18.75,
    // which becomes 19.
    return static_cast<LONG>(std::lround(logical * dpi / DEFAULT_DPI));
}

PhysicalSize logical_to_physical(double width, double height, std::uint32_t dpi) noexcept
{
    // Each side is rounded on its own: 801 by 600 at 120 DPI is 1001.25 by 750, so 1001 by 750.
    // The sizes must not be negative, as the result is unsigned.
    return {static_cast<std::uint32_t>(std::lround(width * dpi / DEFAULT_DPI)),
            static_cast<std::uint32_t>(std::lround(height * dpi / DEFAULT_DPI))};
}
} // namespace tidora::shell
