// The environment and its controller: what the loader's export creates, the
// controller's window state and the default background the host asks for.
#include "stand_in_internal.h"

namespace tidora::stand_in
{
// The caller owns the returned text and frees it with CoTaskMemFree.
HRESULT STDMETHODCALLTYPE Environment::get_version(void* self, LPWSTR* out) noexcept
{
    auto* e = self_of<Environment>(self);
    if (HRESULT hr = e->check("get_BrowserVersionString"); FAILED(hr))
        return hr;
    return co_string(L"120.0.2210.91", out);
}

void* const* Environment::vtable()
{
    // Built on the first call and then reused for the rest of the process. The address must stay
    // the same, because ours() recognises an object by comparing its vtable pointer with this one.
    // Slots not listed here, such as 6 and 7, keep the stub that logs and answers E_NOTIMPL.
    static void* const* t =
        table<ENVIRONMENT, 8>({{3, fn(&create_controller)}, {4, fn(&create_response)}, {5, fn(&get_version)}});
    return t;
}

// The apartment and thread check comes first, so a call from the wrong thread is logged as refused
// even after Close. Only a call that passes it can be logged as after-close.
HRESULT Controller::guard(const char* call) const
{
    if (HRESULT hr = check(call); FAILED(hr))
        return hr;
    if (closed)
    {
        log({{"kind", "after-close"}, {"call", std::string("ICoreWebView2Controller::") + call}});
        return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE Controller::get_visible(void* self, BOOL* out) noexcept
{
    auto* c = self_of<Controller>(self);
    // give() passes on the guard's refusal before it looks at `out`, so a refused getter leaves
    // the caller's variable untouched.
    return give(c->guard("get_IsVisible"), out, c->visible);
}

HRESULT STDMETHODCALLTYPE Controller::put_visible(void* self, BOOL value) noexcept
{
    auto* c = self_of<Controller>(self);
    if (HRESULT hr = c->guard("put_IsVisible"); FAILED(hr))
        return hr;
    // Any nonzero BOOL is stored as TRUE, so put 5 reads back as 1.
    c->visible = value ? TRUE : FALSE;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE Controller::get_bounds(void* self, RECT* out) noexcept
{
    auto* c = self_of<Controller>(self);
    return give(c->guard("get_Bounds"), out, c->bounds);
}

HRESULT STDMETHODCALLTYPE Controller::put_bounds(void* self, RECT value) noexcept
{
    auto* c = self_of<Controller>(self);
    if (HRESULT hr = c->guard("put_Bounds"); FAILED(hr))
        return hr;
    c->bounds = value;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE Controller::move_focus(void* self, int reason) noexcept
{
    auto* c = self_of<Controller>(self);
    if (HRESULT hr = c->guard("MoveFocus"); FAILED(hr))
        return hr;
    // Reasons 0, 1 and 2 pass. Anything else, such as 3 or -1, is refused without a focus record.
    if (reason < 0 || reason > 2)
        return E_INVALIDARG;
    log({{"kind", "focus"}, {"reason", reason}});
    return S_OK;
}

HRESULT STDMETHODCALLTYPE Controller::get_parent(void* self, HWND* out) noexcept
{
    auto* c = self_of<Controller>(self);
    return give(c->guard("get_ParentWindow"), out, c->parent);
}

// Changes no state: the call matters only for the guard's checks.
HRESULT STDMETHODCALLTYPE Controller::parent_moved(void* self) noexcept
{
    auto* c = self_of<Controller>(self);
    return c->guard("NotifyParentWindowPositionChanged");
}

HRESULT STDMETHODCALLTYPE Controller::close(void* self) noexcept
{
    auto* c = self_of<Controller>(self);
    if (HRESULT hr = c->guard("Close"); FAILED(hr))
        return hr;
    // The browser goes: no more events, and the handlers are let go.
    c->closed = true;
    // Both flags are set before the handlers are released, because a release runs host code, and a
    // call it makes back into the controller must already find it closed. A second Close stops at
    // the guard, and the destructor skips this work once `closed` is set.
    c->view->closed = true;
    c->view->release_handlers();
    log({{"kind", "closed"}});
    return S_OK;
}

HRESULT STDMETHODCALLTYPE Controller::get_webview(void* self, void** out) noexcept
{
    auto* c = self_of<Controller>(self);
    if (HRESULT hr = c->guard("get_CoreWebView2"); FAILED(hr))
        return hr;
    if (!out)
        return E_POINTER;
    // This reference belongs to the caller. The controller keeps its own, so the view can outlive
    // the controller, whose destructor then clears the view's back pointer.
    keep(c->view);
    *out = c->view;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE Controller::get_background(void* self, Color* out) noexcept
{
    auto* c = self_of<Controller>(self);
    return give(c->guard("get_DefaultBackgroundColor"), out, c->background);
}

HRESULT STDMETHODCALLTYPE Controller::put_background(void* self, Color value) noexcept
{
    auto* c = self_of<Controller>(self);
    if (HRESULT hr = c->guard("put_DefaultBackgroundColor"); FAILED(hr))
        return hr;
    // Alpha 0 or 255 is accepted. With 128 the call fails and the previous colour stays.
    if (value.A != 0 && value.A != 255)
        return E_INVALIDARG; // no semi-transparent backgrounds
    c->background = value;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE Controller::get_drop(void* self, BOOL* out) noexcept
{
    auto* c = self_of<Controller>(self);
    return give(c->guard("get_AllowExternalDrop"), out, c->external_drop);
}

HRESULT STDMETHODCALLTYPE Controller::put_drop(void* self, BOOL value) noexcept
{
    auto* c = self_of<Controller>(self);
    if (HRESULT hr = c->guard("put_AllowExternalDrop"); FAILED(hr))
        return hr;
    c->external_drop = value ? TRUE : FALSE;
    return S_OK;
}

void* const* Controller::vtable()
{
    // One table serves all the controller interfaces, since query() hands out the same pointer for
    // each of them. The highest slot is 37, hence 38 entries.
    static void* const* t = table<CONTROLLER, 38>({
        {3, fn(&get_visible)},
        {4, fn(&put_visible)},
        {5, fn(&get_bounds)},
        {6, fn(&put_bounds)},
        {12, fn(&move_focus)},
        {21, fn(&get_parent)},
        {23, fn(&parent_moved)},
        {24, fn(&close)},
        {25, fn(&get_webview)},
        {26, fn(&get_background)},
        {27, fn(&put_background)},
        {36, fn(&get_drop)},
        {37, fn(&put_drop)},
    });
    return t;
}

// Makes no guard call, so it also works after Close: the view and its settings stay held until the
// controller is destroyed.
json Controller::snapshot() const
{
    return {{"visible", visible != FALSE},
            {"bounds", {bounds.left, bounds.top, bounds.right, bounds.bottom}},
            {"background", {background.A, background.R, background.G, background.B}},
            {"external_drop", external_drop != FALSE},
            {"settings", view->settings->snapshot()}};
}

namespace
{
// "AARRGGBB" (hex) as the initial background; "0" is transparent. Anything
// else leaves the default, opaque white.
Color initial_background(const json& variable)
{
    Color white{255, 255, 255, 255};
    if (!variable.is_string())
        return white;
    std::string text = variable.get<std::string>();
    // Eight hex digits fill the 32 bits exactly, so the shifts below never push a digit out.
    if (text.empty() || text.size() > 8)
        return white;
    std::uint32_t value = 0;
    for (char c : text)
    {
        int digit = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
        if (digit < 0)
            return white;
        value = value << 4 | static_cast<std::uint32_t>(digit);
    }
    // The digits are aligned to the right: "FF102030" gives A 255, R 16, G 32, B 48, while
    // "FFFFFF" has no alpha digits and gives A 0, which is transparent.
    return Color{static_cast<BYTE>(value >> 24), static_cast<BYTE>(value >> 16), static_cast<BYTE>(value >> 8),
                 static_cast<BYTE>(value)};
}
} // namespace

HRESULT STDMETHODCALLTYPE Environment::create_controller(void* self, HWND parent, void* handler) noexcept
{
    auto* e = self_of<Environment>(self);
    if (HRESULT hr = e->check("CreateCoreWebView2Controller"); FAILED(hr))
        return hr;
    if (!handler)
        return E_POINTER;
    if (!IsWindow(parent))
        return HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE);
    expect_handler(handler, iids().controller_completed, "CreateCoreWebView2ControllerCompletedHandler");
    log({{"kind", "create-controller"}, {"background_variable", background_variable()}});
    // The host may release the environment and the handler as soon as this call returns, so the
    // queued task holds a reference to each until it ends.
    keep(e);
    foreign_add_ref(handler);
    later(e->pump, [e, parent, handler] {
        // Read again when the task runs: this value, not the one logged at the call, sets the
        // background.
        json variable = background_variable();
        auto* controller = make<Controller>(e->thread);
        keep(e);
        controller->environment = e;
        controller->parent = parent;
        controller->background = initial_background(variable);
        auto* view = make<WebView>(e->thread);
        // A second reference, for the view. The controller and the view each drop their own in
        // their destructors.
        keep(e);
        view->environment = e;
        view->settings = make<Settings>(e->thread);
        // Not counted, as a counted pointer back to the controller would form a cycle and neither
        // object would ever be freed.
        view->controller = controller;
        // The controller takes over the reference the view was made with. This must be set before
        // the handler runs, because get_CoreWebView2 and the destructor use `view` without a null
        // check.
        controller->view = view;
        log({{"kind", "controller"}, {"background_variable", variable}});
        invoke(handler, S_OK, static_cast<void*>(controller));
        log({{"kind", "controller-ready"}, {"background_variable", background_variable()}});
        // Gives up the reference from make(). If the handler did not add one of its own, the
        // controller is destroyed here.
        drop(controller);
        foreign_release(handler);
        drop(e);
    });
    return S_OK;
}

extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE
    CreateWebViewEnvironmentWithOptionsInternal(bool reserved, int runtime_type, PCWSTR user_data, IUnknown* options,
                                                void* handler)
{
    State& s = state();
    // Recorded before any check, so refused and failing calls are counted too.
    ++s.recorded.calls;
    s.recorded.reserved = reserved;
    s.recorded.runtime_type = runtime_type;
    s.recorded.options_null = options == nullptr;
    // Copies at most MAX_PATH - 1 characters and always terminates; a longer path is cut.
    lstrcpynW(s.recorded.user_data, user_data ? user_data : L"", MAX_PATH);
    try
    {
        // Owner 0 accepts any STA thread, and the calling thread becomes the owner of the
        // environment.
        if (HRESULT hr = check(0, "EmbeddedBrowserWebView", "CreateWebViewEnvironmentWithOptionsInternal"); FAILED(hr))
            return hr;
        if (!handler)
            return E_POINTER;
        // A preset failure is returned at once, and the handler is never invoked.
        if (FAILED(s.call_result))
            return s.call_result;
        HWND pump = pump_of_this_thread();
        if (!pump)
            return HRESULT_FROM_WIN32(GetLastError());
        expect_handler(handler, iids().environment_completed, "CreateCoreWebView2EnvironmentCompletedHandler");
        log({{"kind", "create-environment"},
             {"user_data", utf8(s.recorded.user_data)},
             {"background_variable", background_variable()}});
        foreign_add_ref(handler);
        DWORD thread = GetCurrentThreadId();
        // Copied now, so a later change to the preset result does not affect a completion already
        // queued.
        HRESULT completion = s.completion_result;
        later(pump, [handler, thread, pump, completion] {
            Environment* environment = nullptr;
            if (SUCCEEDED(completion))
            {
                environment = make<Environment>(thread);
                // Set before the handler runs, since the handler may create a controller straight
                // away and that posts to this pump.
                environment->pump = pump;
            }
            // With a failed completion the handler receives that HRESULT and a null environment,
            // which drop() accepts.
            invoke(handler, completion, static_cast<void*>(environment));
            drop(environment);
            foreign_release(handler);
        });
        return S_OK;
    }
    catch (...)
    {
        // No exception may leave through the exported function, so each one becomes this HRESULT.
        return E_OUTOFMEMORY;
    }
}
} // namespace tidora::stand_in
