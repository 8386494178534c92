/*
 * Checks how a panel window is attached to the desktop layer, detached from it, placed and styled,
 * using real but unseen windows. The DesktopLayer cases run on a private desktop and build their
 * own imitation of the shell's window tree; embed_in_desktop must then pick the right window as
 * the panel's owner, which is read back through owner_of. Parents are declared before their
 * children, so the children are destroyed first and no handle outlives its window.
 */
#include "win32/win32.h"

#include <gtest/gtest.h>

#include <string>

using namespace tidora;
using namespace tidora::win32;

namespace
{
LRESULT CALLBACK plain_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    return DefWindowProcW(hwnd, msg, wp, lp);
}

void register_class(const wchar_t* name)
{
    WNDCLASSW wc{};
    wc.lpfnWndProc = plain_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = name;
    // Registering a name a second time fails without harm: the class from the first call is still
    // there, so the result is not looked at.
    RegisterClassW(&wc);
}

UniqueHwnd make_window(const wchar_t* cls, HWND parent = nullptr)
{
    register_class(cls);
    // A parent makes a real child window. Neither style includes WS_VISIBLE, so nothing appears on
    // the screen.
    DWORD style = parent ? WS_CHILD : WS_OVERLAPPEDWINDOW;
    return UniqueHwnd(
        CreateWindowExW(0, cls, L"", style, 0, 0, 100, 100, parent, nullptr, GetModuleHandleW(nullptr), nullptr));
}

HWND owner_of(HWND hwnd)
{
    // For a top-level window this index gives the owner; for a child window it would give the
    // parent.
    return reinterpret_cast<HWND>(GetWindowLongPtrW(hwnd, GWLP_HWNDPARENT));
}

bool is_topmost(HWND hwnd)
{
    return (GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
}
// The "Progman" and "SHELLDLL_DefView" windows a case makes must not be seen
// by the other test processes running at the same time, nor theirs by it: the
// main thread moves to a desktop of its own before it makes any window.
class DesktopLayer : public ::testing::Test
{
  protected:
    // Runs once, before the first case. SetThreadDesktop fails for a thread that already has
    // windows, so the move cannot wait until a case has made one.
    static void SetUpTestSuite()
    {
        std::wstring name = L"TidoraDesktopTest-" + std::to_wstring(GetCurrentProcessId());
        HDESK desktop = CreateDesktopW(name.c_str(), nullptr, nullptr, 0, GENERIC_ALL, nullptr);
        ASSERT_NE(desktop, nullptr);
        ASSERT_TRUE(SetThreadDesktop(desktop)); // the process keeps it till it ends
    }
};
} // namespace

// Wine has no desktop shell windows: each case builds the ones it needs.
TEST_F(DesktopLayer, WithoutProgmanFailsAndKeepsOwner)
{
    UniqueHwnd panel = make_window(L"TidoraTestPanel");
    UniqueHwnd other = make_window(L"TidoraTestOther");
    // The panel gets an owner first, so the check at the end can tell an owner left alone from one
    // that was cleared.
    SetWindowLongPtrW(panel.get(), GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(other.get()));
    // A Progman window on this desktop would make the failure below impossible, so its absence is
    // checked first.
    ASSERT_EQ(FindWindowW(L"Progman", nullptr), nullptr);

    Status result = embed_in_desktop(panel.get());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "Unable to find Windows desktop shell window");
    EXPECT_EQ(owner_of(panel.get()), other.get());
}

TEST_F(DesktopLayer, ViewUnderProgmanMakesProgmanTheOwner)
{
    UniqueHwnd panel = make_window(L"TidoraTestPanel");
    UniqueHwnd progman = make_window(L"Progman");
    UniqueHwnd view = make_window(L"SHELLDLL_DefView", progman.get());
    // A second host must not be chosen: Progman's own child wins without enumeration.
    UniqueHwnd worker = make_window(L"WorkerW");
    UniqueHwnd other_view = make_window(L"SHELLDLL_DefView", worker.get());

    ASSERT_TRUE(embed_in_desktop(panel.get()).ok());
    EXPECT_EQ(owner_of(panel.get()), progman.get());
    EXPECT_EQ(GetAncestor(panel.get(), GA_PARENT), GetDesktopWindow()) << "owned, not a child";
    EXPECT_EQ(GetWindowLongPtrW(panel.get(), GWL_STYLE) & WS_CHILD, 0) << "still a top-level window";
}

TEST_F(DesktopLayer, ViewUnderAnotherTopLevelWindowMakesItTheOwner)
{
    UniqueHwnd panel = make_window(L"TidoraTestPanel");
    // Progman is there but without a view of its own, so the host has to be found among the other
    // top-level windows.
    UniqueHwnd progman = make_window(L"Progman");
    UniqueHwnd worker = make_window(L"WorkerW");
    UniqueHwnd view = make_window(L"SHELLDLL_DefView", worker.get());

    ASSERT_TRUE(embed_in_desktop(panel.get()).ok());
    EXPECT_EQ(owner_of(panel.get()), worker.get());
}

TEST_F(DesktopLayer, NoViewAnywhereMakesProgmanTheOwner)
{
    UniqueHwnd panel = make_window(L"TidoraTestPanel");
    // No window holds a view, so Progman itself is the fall-back and the call still succeeds.
    UniqueHwnd progman = make_window(L"Progman");

    ASSERT_TRUE(embed_in_desktop(panel.get()).ok());
    EXPECT_EQ(owner_of(panel.get()), progman.get());
}

TEST_F(DesktopLayer, FindViewHostStopsAtTheFirstHostAndToleratesNoSlot)
{
    UniqueHwnd worker = make_window(L"WorkerW");
    UniqueHwnd view = make_window(L"SHELLDLL_DefView", worker.get());
    UniqueHwnd plain = make_window(L"TidoraTestOther");

    HWND slot = nullptr;
    // The function follows the rule for EnumWindows callbacks: TRUE goes on to the next window and
    // FALSE stops. A window without the view leaves the slot untouched.
    EXPECT_EQ(find_desktop_view_host(plain.get(), reinterpret_cast<LPARAM>(&slot)), TRUE);
    EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(find_desktop_view_host(worker.get(), reinterpret_cast<LPARAM>(&slot)), FALSE);
    EXPECT_EQ(slot, worker.get());
    // With no slot to fill, the answer must still be FALSE and nothing may be written.
    EXPECT_EQ(find_desktop_view_host(worker.get(), 0), FALSE);
}

TEST_F(DesktopLayer, TopmostAndBottom)
{
    UniqueHwnd panel = make_window(L"TidoraTestPanel");
    UniqueHwnd other = make_window(L"TidoraTestOther");
    SetWindowLongPtrW(panel.get(), GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(other.get()));

    clear_owner_and_make_topmost(panel.get());
    EXPECT_EQ(owner_of(panel.get()), nullptr);
    EXPECT_TRUE(is_topmost(panel.get()));

    // The panel is topmost at this point, and moving it to the bottom must take that state away
    // too.
    send_to_bottom(panel.get());
    EXPECT_FALSE(is_topmost(panel.get()));
}

TEST(WindowRect, PlacesTheOuterRectangleExactly)
{
    UniqueHwnd panel = make_window(L"TidoraTestPanel");
    set_window_rect(panel.get(), 1420, 18, 476, 680);
    RECT r{};
    GetWindowRect(panel.get(), &r);
    // Left and top are the position as given, while right and bottom are 1420 + 476 = 1896 and 18
    // + 680 = 698, so the size is checked through the differences.
    EXPECT_EQ(r.left, 1420);
    EXPECT_EQ(r.top, 18);
    EXPECT_EQ(r.right - r.left, 476);
    EXPECT_EQ(r.bottom - r.top, 680);
}

TEST(WindowStyle, CosmeticCallsNeverFail)
{
    UniqueHwnd panel = make_window(L"TidoraTestPanel");
    // Neither call's outcome is checked; the case passes when both return.
    apply_window_frame_style(panel.get());
    set_acrylic_background(panel.get(), 0x58221812);
    SUCCEED();
}
