// Thin Win32 helpers shared by the back end: owning handle types, the
// system's error texts, known folders, folders with their parents.
// Any thread; no state.
#pragma once

#include <windows.h>

#include <objbase.h>
#include <shtypes.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "text/text.h"

namespace tidora::win32
{
// Move-only owner of a handle: Traits gives `type`, `invalid()`, `close(type)`.
template <class Traits> class Unique
{
  public:
    using type = typename Traits::type;
    Unique() noexcept = default;
    explicit Unique(type h) noexcept : h_(h)
    {
    }
    Unique(const Unique&) = delete;
    Unique& operator=(const Unique&) = delete;
    Unique(Unique&& o) noexcept : h_(o.release())
    {
    }
    Unique& operator=(Unique&& o) noexcept
    {
        if (this != &o)
            reset(o.release());
        return *this;
    }
    ~Unique()
    {
        reset();
    }
    type get() const noexcept
    {
        return h_;
    }
    explicit operator bool() const noexcept
    {
        return Traits::valid(h_);
    }
    // Frees the old value first; for out-parameters.
    type* put() noexcept
    {
        reset();
        return &h_;
    }
    type release() noexcept
    {
        return std::exchange(h_, Traits::invalid());
    }
    void reset(type h = Traits::invalid()) noexcept
    {
        type old = std::exchange(h_, h);
        if (Traits::valid(old))
            Traits::close(old);
    }

  private:
    type h_ = Traits::invalid();
};

template <class T, T Invalid, auto Close> struct SimpleTraits
{
    using type = T;
    static type invalid() noexcept
    {
        return Invalid;
    }
    static bool valid(type h) noexcept
    {
        return h != Invalid;
    }
    static void close(type h) noexcept
    {
        Close(h);
    }
};

// nullptr and INVALID_HANDLE_VALUE both count as empty.
struct HandleTraits
{
    using type = HANDLE;
    static type invalid() noexcept
    {
        return nullptr;
    }
    static bool valid(type h) noexcept
    {
        return h != nullptr && h != INVALID_HANDLE_VALUE;
    }
    static void close(type h) noexcept
    {
        CloseHandle(h);
    }
};
struct FindTraits
{
    using type = HANDLE;
    static type invalid() noexcept
    {
        return INVALID_HANDLE_VALUE;
    }
    static bool valid(type h) noexcept
    {
        return h != INVALID_HANDLE_VALUE && h != nullptr;
    }
    static void close(type h) noexcept
    {
        FindClose(h);
    }
};
inline void close_hkey(HKEY k) noexcept
{
    RegCloseKey(k);
}
inline void destroy_icon(HICON h) noexcept
{
    DestroyIcon(h);
}
inline void delete_bitmap(HBITMAP h) noexcept
{
    DeleteObject(h);
}
inline void destroy_menu(HMENU h) noexcept
{
    DestroyMenu(h);
}
inline void delete_dc(HDC h) noexcept
{
    DeleteDC(h);
}
inline void destroy_window(HWND h) noexcept
{
    DestroyWindow(h);
}

using UniqueHandle = Unique<HandleTraits>;
using UniqueFind = Unique<FindTraits>;
using UniqueHkey = Unique<SimpleTraits<HKEY, nullptr, close_hkey>>;
using UniqueHicon = Unique<SimpleTraits<HICON, nullptr, destroy_icon>>;
using UniqueHbitmap = Unique<SimpleTraits<HBITMAP, nullptr, delete_bitmap>>;
using UniqueHmenu = Unique<SimpleTraits<HMENU, nullptr, destroy_menu>>;
using UniqueHdc = Unique<SimpleTraits<HDC, nullptr, delete_dc>>; // memory DCs
using UniqueHwnd = Unique<SimpleTraits<HWND, nullptr, destroy_window>>;

// A DC from GetDC, given back with ReleaseDC to the window it came from.
class WindowDc
{
  public:
    explicit WindowDc(HWND hwnd) noexcept : hwnd_(hwnd), dc_(GetDC(hwnd))
    {
    }
    WindowDc(const WindowDc&) = delete;
    WindowDc& operator=(const WindowDc&) = delete;
    ~WindowDc()
    {
        if (dc_)
            ReleaseDC(hwnd_, dc_);
    }
    HDC get() const noexcept
    {
        return dc_;
    }

  private:
    HWND hwnd_;
    HDC dc_;
};

// An object selected into a DC, the previous one restored on destruction.
class SelectedObject
{
  public:
    SelectedObject(HDC dc, HGDIOBJ obj) noexcept : dc_(dc), old_(SelectObject(dc, obj))
    {
    }
    SelectedObject(const SelectedObject&) = delete;
    SelectedObject& operator=(const SelectedObject&) = delete;
    ~SelectedObject()
    {
        if (old_ && old_ != HGDI_ERROR)
            SelectObject(dc_, old_);
    }

  private:
    HDC dc_;
    HGDIOBJ old_;
};

// Memory from CoTaskMemAlloc (SHGetKnownFolderPath and friends).
template <class T> class CoTaskMem
{
  public:
    CoTaskMem() noexcept = default;
    CoTaskMem(const CoTaskMem&) = delete;
    CoTaskMem& operator=(const CoTaskMem&) = delete;
    ~CoTaskMem()
    {
        CoTaskMemFree(p_);
    }
    T* get() const noexcept
    {
        return p_;
    }
    T** put() noexcept
    {
        CoTaskMemFree(std::exchange(p_, nullptr));
        return &p_;
    }

  private:
    T* p_ = nullptr;
};

// Owning COM pointer.
template <class T> class ComPtr
{
  public:
    ComPtr() noexcept = default;
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr))
    {
    }
    ComPtr& operator=(ComPtr&& o) noexcept
    {
        if (this != &o)
        {
            reset();
            p_ = std::exchange(o.p_, nullptr);
        }
        return *this;
    }
    ~ComPtr()
    {
        reset();
    }
    T* get() const noexcept
    {
        return p_;
    }
    T* operator->() const noexcept
    {
        return p_;
    }
    explicit operator bool() const noexcept
    {
        return p_ != nullptr;
    }
    T** put() noexcept
    {
        reset();
        return &p_;
    }
    void** put_void() noexcept
    {
        return reinterpret_cast<void**>(put());
    }
    void reset() noexcept
    {
        if (p_)
            std::exchange(p_, nullptr)->Release();
    }
    template <class U> HRESULT query(ComPtr<U>& out) const noexcept
    {
        return p_ ? p_->QueryInterface(__uuidof(U), out.put_void()) : E_POINTER;
    }

  private:
    T* p_ = nullptr;
};

// COM for this thread, uninitialised only when CoInitializeEx succeeded
// (S_OK or S_FALSE); RPC_E_CHANGED_MODE leaves the apartment as it was.
class ComApartment
{
  public:
    explicit ComApartment(DWORD model = COINIT_APARTMENTTHREADED) noexcept : hr_(CoInitializeEx(nullptr, model))
    {
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
    ~ComApartment()
    {
        if (SUCCEEDED(hr_))
            CoUninitialize();
    }
    HRESULT result() const noexcept
    {
        return hr_;
    }

  private:
    HRESULT hr_;
};

template <class F> class ScopeExit
{
  public:
    explicit ScopeExit(F f) noexcept : f_(std::move(f))
    {
    }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;
    ~ScopeExit()
    {
        f_();
    }

  private:
    F f_;
};

// "<system message, trailing white space removed> (os error N)".
std::string os_error_text(DWORD code);
// os_error_text(GetLastError()).
std::string last_error_text();
// "<description, trailing white space removed> (0x8007000E)", or "0x8007000E"
// alone when there is no description. The description is the thread's error
// info (GetErrorInfo) when the failing call left one, else the system message.
std::string hresult_text(HRESULT hr);
// The system's words for the exception being handled (call inside a catch),
// never an exception's own English text: out of memory as
// os_error_text(ERROR_OUTOFMEMORY), a system error by its code, anything else
// as hresult_text(E_FAIL).
std::string current_exception_text();
// A registry status as an HRESULT: > 0 becomes 0x8007xxxx (low 16 bits).
HRESULT hresult_from_registry(LONG status) noexcept;

// Runs `body` on a thread of its own that nobody joins; false, with `body`
// not run, when no thread can be made. In place of std::thread::detach: with
// the posix threads library of our cross build, detaching a thread while it
// ends can leave the next new thread never starting.
bool start_detached_thread(std::function<void()> body) noexcept;

// Writes the text and a line break to whatever standard error the starter
// gave the process (a GUI program has no console); nothing without one.
void write_standard_error(std::string_view text);

// A known folder's path (SHGetKnownFolderPath, no flags, no token), or empty.
std::wstring known_folder(REFKNOWNFOLDERID id);

// Creates the folder and every missing folder above it; 0 or the error code.
// A folder that is there in the end counts as made, whoever made it; a file
// of that name keeps ERROR_ALREADY_EXISTS. An empty path is made already.
DWORD create_folder_all(const std::wstring& folder);

// Writes a shell-link file to the target, with the working folder when not
// empty. Initialises COM (apartment model) for the call and uninitialises it
// only when that succeeded. Errors: "CoCreateInstance(ShellLink) failed: {}",
// "IShellLinkW::SetPath failed: {}", "Cast to IPersistFile failed: {}",
// "IPersistFile::Save failed: {}" with hresult_text.
Status create_shortcut(std::wstring_view target, std::wstring_view link_file, std::wstring_view working_folder);

// The desktop layer: the owner (not the parent) becomes the window hosting the
// desktop icons' view, then the bottom of the z-order; fails with "Unable to
// find Windows desktop shell window" when there is no "Progman" window.
Status embed_in_desktop(HWND hwnd);
// EnumWindows callback: stores the first top-level window with a direct
// "SHELLDLL_DefView" child in *(HWND*)slot (when slot is not 0) and stops.
BOOL CALLBACK find_desktop_view_host(HWND top_level, LPARAM slot) noexcept;
// No owner, topmost.
void clear_owner_and_make_topmost(HWND hwnd) noexcept;
// Not topmost, then bottom; never moves, sizes or activates.
void send_to_bottom(HWND hwnd) noexcept;
// Dark mode, round corners, no border colour; failures ignored.
void apply_window_frame_style(HWND hwnd) noexcept;
// The outer rectangle in screen coordinates; z-order kept, not activated.
void set_window_rect(HWND hwnd, int x, int y, int width, int height) noexcept;
// Acrylic blur behind the window with the gradient colour 0xAABBGGRR; does
// nothing where SetWindowCompositionAttribute is absent.
void set_acrylic_background(HWND hwnd, std::uint32_t gradient_color) noexcept;

// The running executable's full path, unpaired surrogates replaced by U+FFFD.
Result<std::wstring> executable_path();
// The value "Tidora" in HKCU's Run key: present means on.
bool get_autostart();
// Writes the quoted path (true) or deletes the value (false); answers the new
// state or the error text.
Result<bool> set_autostart(bool enabled, const std::function<Result<std::wstring>()>& path = executable_path);
} // namespace tidora::win32
