// Navigation: NavigationStarting, the document and the scripts and styles its
// entry page names, fetched as the browser would.
#include <regex>

#include "stand_in_internal.h"

namespace tidora::stand_in
{
namespace
{
// Carries one navigation to the host's handlers: load fills it, raise passes it on, and load reads
// cancel back once they have returned.
struct NavigationArgs : Object
{
    std::wstring uri;
    BOOL user_initiated = FALSE;
    BOOL cancel = FALSE;
    UINT64 id = 0;

    explicit NavigationArgs(DWORD thread) : Object(vtable(), NAVIGATION_ARGS, thread)
    {
    }
    static HRESULT STDMETHODCALLTYPE get_uri(void* self, LPWSTR* out) noexcept
    {
        auto* a = self_of<NavigationArgs>(self);
        if (HRESULT hr = a->check("get_Uri"); FAILED(hr))
            return hr;
        return co_string(a->uri, out);
    }
    static HRESULT STDMETHODCALLTYPE get_user(void* self, BOOL* out) noexcept
    {
        auto* a = self_of<NavigationArgs>(self);
        return give(a->check("get_IsUserInitiated"), out, a->user_initiated);
    }
    static HRESULT STDMETHODCALLTYPE get_redirected(void* self, BOOL* out) noexcept
    {
        auto* a = self_of<NavigationArgs>(self);
        // The page never redirects here, so the answer is fixed.
        return give(a->check("get_IsRedirected"), out, FALSE);
    }
    static HRESULT STDMETHODCALLTYPE get_cancel(void* self, BOOL* out) noexcept
    {
        auto* a = self_of<NavigationArgs>(self);
        return give(a->check("get_Cancel"), out, a->cancel);
    }
    static HRESULT STDMETHODCALLTYPE put_cancel(void* self, BOOL value) noexcept
    {
        auto* a = self_of<NavigationArgs>(self);
        if (HRESULT hr = a->check("put_Cancel"); FAILED(hr))
            return hr;
        a->cancel = value ? TRUE : FALSE;
        return S_OK;
    }
    static HRESULT STDMETHODCALLTYPE get_id(void* self, UINT64* out) noexcept
    {
        auto* a = self_of<NavigationArgs>(self);
        return give(a->check("get_NavigationId"), out, a->id);
    }
    static void* const* vtable()
    {
        // Each number is the method's place in the COM interface, counted after the three of
        // IUnknown; a wrong one makes the host call another function.
        static void* const* t = table<NAVIGATION_ARGS, 10>({{3, fn(&get_uri)},
                                                            {4, fn(&get_user)},
                                                            {5, fn(&get_redirected)},
                                                            {7, fn(&get_cancel)},
                                                            {8, fn(&put_cancel)},
                                                            {9, fn(&get_id)}});
        return t;
    }
};

std::wstring origin_of(const std::wstring& uri)
{
    std::size_t scheme = uri.find(L"://");
    if (scheme == std::wstring::npos)
        return {};
    std::size_t path = uri.find(L'/', scheme + 3);
    return uri.substr(0, path);
}
} // namespace

// A reference of the document at `base`, as the browser resolves it.
std::wstring resolve(const std::wstring& base, const std::wstring& ref)
{
    if (ref.find(L"://") != std::wstring::npos)
        return ref;
    if (ref.starts_with(L"//"))
        return base.substr(0, base.find(L"://") + 1) + ref;
    if (ref.starts_with(L"/"))
        return origin_of(base) + ref;
    return base.substr(0, base.find_last_of(L'/') + 1) + ref;
}

void WebView::load(const std::wstring& uri, bool user_initiated)
{
    // A load posted by navigate can run after the host has closed the view.
    if (closed)
        return;
    auto* args = make<NavigationArgs>(thread);
    args->uri = uri;
    args->user_initiated = user_initiated ? TRUE : FALSE;
    args->id = next_navigation++;
    raise(NAVIGATION_STARTING, args);
    // Read before drop, which may free the arguments.
    bool cancelled = args->cancel != FALSE;
    drop(args);
    log({{"kind", "navigation"}, {"uri", utf8(uri)}, {"user_initiated", user_initiated}, {"cancelled", cancelled}});
    // closed is tested again because a handler may close the view while the event is raised.
    if (cancelled || closed)
        return;
    // A cancelled navigation leaves source and loaded as they were. From here until loaded is set
    // again, post_json drops what the host posts.
    source = uri;
    loaded = false;
    if (controller)
        log({{"kind", "state"}, {"controller", controller->snapshot()}});
    bool html = false;
    std::optional<std::string> document = fetch(uri, CONTEXT_DOCUMENT, &html);
    // Without an HTML document loaded stays false and the session does not start.
    if (!document || !html)
        return;
    // The entry page's scripts and stylesheets, in document order.
    static const std::regex tag(R"(<(script|link)\b([^>]*)>)", std::regex::icase);
    static const std::regex src(R"(\bsrc\s*=\s*"([^"]*)\")", std::regex::icase);
    static const std::regex href(R"(\bhref\s*=\s*"([^"]*)\")", std::regex::icase);
    static const std::regex stylesheet(R"(\brel\s*=\s*"stylesheet\")", std::regex::icase);
    // The iterator points into the document's text, so document must stay unchanged during the
    // loop. Inline scripts have no src and fetch nothing.
    for (std::sregex_iterator it(document->begin(), document->end(), tag), end; it != end; ++it)
    {
        std::string name = (*it)[1].str();
        std::string attributes = (*it)[2].str();
        std::smatch ref;
        if ((name == "script" || name == "SCRIPT") && std::regex_search(attributes, ref, src))
            fetch(resolve(uri, wide(ref[1].str())), CONTEXT_SCRIPT, nullptr);
        else if ((name == "link" || name == "LINK") && std::regex_search(attributes, stylesheet) &&
                 std::regex_search(attributes, ref, href))
            fetch(resolve(uri, wide(ref[1].str())), CONTEXT_STYLESHEET, nullptr);
    }
    // Set before the session starts, since the host's answer to the first step would otherwise be
    // dropped.
    loaded = true;
    log({{"kind", "loaded"}, {"uri", utf8(uri)}});
    State& s = state();
    // The flag lives in the shared state, so later loads do not replay the session.
    if (!s.session_started)
    {
        s.session_started = true;
        load_session();
        run_next_step();
    }
}

HRESULT STDMETHODCALLTYPE WebView::navigate(void* self, LPCWSTR uri) noexcept
{
    auto* v = self_of<WebView>(self);
    if (HRESULT hr = v->guard("Navigate"); FAILED(hr))
        return hr;
    if (!uri)
        return E_INVALIDARG;
    // Copied because the load runs after this call has returned, when the caller may have freed
    // its string.
    std::wstring target = uri;
    if (!target.starts_with(L"http://") && !target.starts_with(L"https://") && target != L"about:blank")
        return E_INVALIDARG;
    log({{"kind", "navigate"}, {"uri", utf8(target)}});
    // This reference keeps the view alive until the posted load has run; the lambda drops it.
    keep(v);
    later(v->environment->pump, [v, target] {
        v->load(target, false);
        drop(v);
    });
    return S_OK;
}
} // namespace tidora::stand_in
