// The web view: its settings, the events the host subscribes to, the
// resource requests the host answers and the messages the page exchanges
// with it.
#include <cwctype>

#include "stand_in_internal.h"

namespace tidora::stand_in
{
// A vtable entry is told nothing about its position, so each setting gets its own instance of this
// function, with N as the index into both names and values.
template <int N> HRESULT STDMETHODCALLTYPE Settings::get(void* self, BOOL* value) noexcept
{
    auto* s = self_of<Settings>(self);
    return give(s->check(SETTING_NAMES[N]), value, s->values[N]);
}

template <int N> HRESULT STDMETHODCALLTYPE Settings::put(void* self, BOOL value) noexcept
{
    auto* s = self_of<Settings>(self);
    if (HRESULT hr = s->check(SETTING_NAMES[N]); FAILED(hr))
        return hr;
    // Any nonzero value is stored as TRUE.
    s->values[N] = value ? TRUE : FALSE;
    return S_OK;
}

json Settings::snapshot() const
{
    json out = json::object();
    // Entries without a name are left out, as they are in fill_one.
    for (std::size_t n = 0; n < SETTING_COUNT; ++n)
        if (SETTING_NAMES[n])
            out[SETTING_NAMES[n]] = values[n] != FALSE;
    return out;
}

// Places the getter and setter of setting N. They come in pairs after the three slots of IUnknown:
// N = 0 takes slots 3 and 4, N = 2 takes 7 and 8. The order of SETTING_NAMES therefore has to
// follow the interface.
template <std::size_t N> void Settings::fill_one(void** slots)
{
    // A null name marks a pair without an implementation; its slots keep what table put there.
    if (SETTING_NAMES[N] == nullptr)
        return;
    slots[2 * N + 3] = fn(&get<static_cast<int>(N)>);
    slots[2 * N + 4] = fn(&put<static_cast<int>(N)>);
}

// Expands to one fill_one call per index, since N has to be known at compile time.
template <std::size_t... N> void Settings::fill(void** slots, std::index_sequence<N...>)
{
    (fill_one<N>(slots), ...);
}

void* const* Settings::vtable()
{
    static void* const* t = [] {
        // The table is made without methods of its own and then written through the cast. With 29
        // slots the highest index that fits is 12, whose setter lands in slot 28.
        auto* slots = const_cast<void**>(table<SETTINGS, 29>({}));
        fill(slots, std::make_index_sequence<SETTING_COUNT>());
        return static_cast<void* const*>(slots);
    }();
    return t;
}

namespace
{
// ---------------------------------------------------------------------------
// Web resources

struct Request : Object
{
    // What fetch asks for. The object belongs to the ResourceArgs it is put into, and the host may
    // keep it longer by holding the reference get_request gives.
    std::wstring uri;
    std::wstring method = L"GET";

    explicit Request(DWORD thread) : Object(vtable(), REQUEST, thread)
    {
    }
    static HRESULT STDMETHODCALLTYPE get_uri(void* self, LPWSTR* out) noexcept
    {
        auto* r = self_of<Request>(self);
        if (HRESULT hr = r->check("get_Uri"); FAILED(hr))
            return hr;
        return co_string(r->uri, out);
    }
    static HRESULT STDMETHODCALLTYPE get_method(void* self, LPWSTR* out) noexcept
    {
        auto* r = self_of<Request>(self);
        if (HRESULT hr = r->check("get_Method"); FAILED(hr))
            return hr;
        return co_string(r->method, out);
    }
    static HRESULT STDMETHODCALLTYPE get_content(void* self, IStream** out) noexcept
    {
        auto* r = self_of<Request>(self);
        if (HRESULT hr = r->check("get_Content"); FAILED(hr))
            return hr;
        // Success with a null stream is the regular answer here, so a host has to test the pointer
        // as well as the result.
        if (!out)
            return E_POINTER;
        *out = nullptr; // a GET has no body
        return S_OK;
    }
    static void* const* vtable()
    {
        static void* const* t = table<REQUEST, 10>({{3, fn(&get_uri)}, {5, fn(&get_method)}, {7, fn(&get_content)}});
        return t;
    }
};

// The host's answer to a request, built by create_response and read back by fetch. It holds one
// reference to the content stream for as long as it lives.
struct Response : Object
{
    IStream* content = nullptr;
    int status = 0;
    std::wstring reason, headers;

    explicit Response(DWORD thread) : Object(vtable(), RESPONSE, thread)
    {
    }
    ~Response()
    {
        if (content)
            foreign_release(content);
    }
    static HRESULT STDMETHODCALLTYPE get_content(void* self, IStream** out) noexcept
    {
        auto* r = self_of<Response>(self);
        if (HRESULT hr = r->check("get_Content"); FAILED(hr))
            return hr;
        if (!out)
            return E_POINTER;
        *out = r->content;
        // A plain AddRef, because this reference is the caller's to release; the destructor gives
        // back only the one taken in create_response.
        if (r->content)
            r->content->AddRef();
        return S_OK;
    }
    static HRESULT STDMETHODCALLTYPE get_status(void* self, int* out) noexcept
    {
        auto* r = self_of<Response>(self);
        return give(r->check("get_StatusCode"), out, r->status);
    }
    static void* const* vtable()
    {
        static void* const* t = table<RESPONSE, 10>({{3, fn(&get_content)}, {6, fn(&get_status)}});
        return t;
    }
    // The value of the first Content-Type header as UTF-8, or an empty string. Names are compared
    // without regard to case, and parameters such as a charset stay in the value.
    std::string content_type() const
    {
        for (std::size_t start = 0; start < headers.size();)
        {
            // Stops at either character of a line break, so "A: 1\r\nB: 2" gives "A: 1", an empty
            // line and "B: 2". The empty one has no colon and is skipped.
            std::size_t end = headers.find_first_of(L"\r\n", start);
            std::wstring line = headers.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
            // Moving to the size after the last line is what ends the loop.
            start = end == std::wstring::npos ? headers.size() : end + 1;
            std::size_t colon = line.find(L':');
            if (colon == std::wstring::npos)
                continue;
            std::wstring name = line.substr(0, colon);
            for (wchar_t& c : name)
                c = static_cast<wchar_t>(std::towlower(c));
            if (name == L"content-type")
            {
                std::wstring value = line.substr(colon + 1);
                // Only leading spaces are removed.
                while (!value.empty() && value.front() == L' ')
                    value.erase(0, 1);
                return utf8(value);
            }
        }
        return {};
    }
};

// Takes one request to the host and its response back. It owns a reference to both, so fetch must
// take its own reference to the response before it drops the arguments.
struct ResourceArgs : Object
{
    Request* request = nullptr;
    // Stays null unless a handler answers; fetch takes that as leaving the request to the network.
    Response* response = nullptr;
    int context = 0;

    explicit ResourceArgs(DWORD thread) : Object(vtable(), RESOURCE_ARGS, thread)
    {
    }
    ~ResourceArgs()
    {
        drop(request);
        drop(response);
    }
    static HRESULT STDMETHODCALLTYPE get_request(void* self, void** out) noexcept
    {
        auto* a = self_of<ResourceArgs>(self);
        if (HRESULT hr = a->check("get_Request"); FAILED(hr))
            return hr;
        if (!out)
            return E_POINTER;
        // The host gets a reference of its own and has to release it.
        keep(a->request);
        *out = a->request;
        return S_OK;
    }
    static HRESULT STDMETHODCALLTYPE put_response(void* self, void* given) noexcept
    {
        auto* a = self_of<ResourceArgs>(self);
        if (HRESULT hr = a->check("put_Response"); FAILED(hr))
            return hr;
        Response* response = ours<Response>(given, RESPONSE);
        if (!response)
            return E_INVALIDARG; // not made by this runtime's CreateWebResourceResponse
        // The new response is kept before the old one is dropped, so setting the same one again
        // does not free it. With several handlers, the last response set is the one fetch sees.
        keep(response);
        drop(a->response);
        a->response = response;
        return S_OK;
    }
    static HRESULT STDMETHODCALLTYPE get_context(void* self, int* out) noexcept
    {
        auto* a = self_of<ResourceArgs>(self);
        return give(a->check("get_ResourceContext"), out, a->context);
    }
    static void* const* vtable()
    {
        static void* const* t =
            table<RESOURCE_ARGS, 8>({{3, fn(&get_request)}, {5, fn(&put_response)}, {7, fn(&get_context)}});
        return t;
    }
};

// ---------------------------------------------------------------------------
// Web messages and their files

struct FileObject : Object
{
    std::wstring path;
    explicit FileObject(DWORD thread) : Object(vtable(), FILE_OBJECT, thread)
    {
    }
    static HRESULT STDMETHODCALLTYPE get_path(void* self, LPWSTR* out) noexcept
    {
        auto* f = self_of<FileObject>(self);
        if (HRESULT hr = f->check("get_Path"); FAILED(hr))
            return hr;
        return co_string(f->path, out);
    }
    static void* const* vtable()
    {
        static void* const* t = table<FILE_OBJECT, 4>({{3, fn(&get_path)}});
        return t;
    }
};

struct Collection : Object
{
    // Each item's reference belongs to the collection. get_value hands out further ones, so a file
    // can outlive the collection it came from.
    std::vector<FileObject*> items;
    explicit Collection(DWORD thread) : Object(vtable(), COLLECTION, thread)
    {
    }
    ~Collection()
    {
        for (FileObject* item : items)
            drop(item);
    }
    static HRESULT STDMETHODCALLTYPE get_count(void* self, UINT32* out) noexcept
    {
        auto* c = self_of<Collection>(self);
        return give(c->check("get_Count"), out, static_cast<UINT32>(c->items.size()));
    }
    static HRESULT STDMETHODCALLTYPE get_value(void* self, UINT32 index, void** out) noexcept
    {
        auto* c = self_of<Collection>(self);
        if (HRESULT hr = c->check("GetValueAtIndex"); FAILED(hr))
            return hr;
        if (!out)
            return E_POINTER;
        *out = nullptr;
        // Valid indexes run from 0 to the count less one; anything else fails with the output
        // already null.
        if (index >= c->items.size())
            return E_INVALIDARG;
        keep(c->items[index]);
        *out = c->items[index];
        return S_OK;
    }
    static void* const* vtable()
    {
        static void* const* t = table<COLLECTION, 5>({{3, fn(&get_count)}, {4, fn(&get_value)}});
        return t;
    }
};

// One message on its way from the page to the host, filled by deliver_message. The host can read
// it as JSON, as a plain string or through the files sent with it.
struct MessageArgs : Object
{
    std::wstring source;
    json message;
    std::vector<std::wstring> files;

    explicit MessageArgs(DWORD thread) : Object(vtable(), MESSAGE_ARGS, thread)
    {
    }
    static HRESULT STDMETHODCALLTYPE get_source(void* self, LPWSTR* out) noexcept
    {
        auto* a = self_of<MessageArgs>(self);
        if (HRESULT hr = a->check("get_Source"); FAILED(hr))
            return hr;
        return co_string(a->source, out);
    }
    static HRESULT STDMETHODCALLTYPE get_json(void* self, LPWSTR* out) noexcept
    {
        auto* a = self_of<MessageArgs>(self);
        if (HRESULT hr = a->check("get_WebMessageAsJson"); FAILED(hr))
            return hr;
        // A string keeps its quotes in this form: the message "hi" comes out as four characters,
        // while try_string gives the two letters.
        return co_string(wide(a->message.dump(-1, ' ', false, json::error_handler_t::replace)), out);
    }
    static HRESULT STDMETHODCALLTYPE try_string(void* self, LPWSTR* out) noexcept
    {
        auto* a = self_of<MessageArgs>(self);
        if (HRESULT hr = a->check("TryGetWebMessageAsString"); FAILED(hr))
            return hr;
        if (!out)
            return E_POINTER;
        *out = nullptr;
        // Objects, numbers and other values that are not strings fail here with a null output;
        // get_json serves those.
        if (!a->message.is_string())
            return E_INVALIDARG;
        return co_string(wide(a->message.get<std::string>()), out);
    }
    static HRESULT STDMETHODCALLTYPE get_objects(void* self, void** out) noexcept
    {
        auto* a = self_of<MessageArgs>(self);
        if (HRESULT hr = a->check("get_AdditionalObjects"); FAILED(hr))
            return hr;
        if (!out)
            return E_POINTER;
        // Built anew on each call, so two calls give different objects for the same paths. A
        // message without files gives an empty collection, not null.
        auto* collection = make<Collection>(a->thread);
        for (const std::wstring& path : a->files)
        {
            auto* file = make<FileObject>(a->thread);
            file->path = path;
            // The reference from make passes to the collection, whose destructor drops it.
            collection->items.push_back(file);
        }
        *out = collection;
        return S_OK;
    }
    static void* const* vtable()
    {
        static void* const* t = table<MESSAGE_ARGS, 7>(
            {{3, fn(&get_source)}, {4, fn(&get_json)}, {5, fn(&try_string)}, {6, fn(&get_objects)}});
        return t;
    }
};

// Tests the whole text against a filter's pattern. "*" stands for any run of characters, even an
// empty one; other characters match themselves in either case.
bool glob_match(std::wstring_view pattern, std::wstring_view text)
{
    if (pattern.empty())
        return text.empty();
    if (pattern.front() == L'*')
    {
        // Tries each length the star could cover, up to all that is left. For "a*c" and "abc",
        // skipping nothing compares "c" with "bc" and fails; skipping one character compares "c"
        // with "c" and matches.
        for (std::size_t skip = 0; skip <= text.size(); ++skip)
            if (glob_match(pattern.substr(1), text.substr(skip)))
                return true;
        return false;
    }
    return !text.empty() && std::towlower(pattern.front()) == std::towlower(text.front()) &&
           glob_match(pattern.substr(1), text.substr(1));
}
} // namespace

HRESULT STDMETHODCALLTYPE Environment::create_response(void* self, IStream* content, int status, LPCWSTR reason,
                                                       LPCWSTR headers, void** out) noexcept
{
    auto* e = self_of<Environment>(self);
    if (HRESULT hr = e->check("CreateWebResourceResponse"); FAILED(hr))
        return hr;
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // Arguments are tested before anything is made, so a refused call leaves no object behind and
    // a null output.
    if (status < 100 || status > 999)
        return E_INVALIDARG;
    auto* response = make<Response>(e->thread);
    // The response holds its own reference, so the host may release the stream right after the
    // call. A null stream means a response without a body.
    if (content)
        foreign_add_ref(content);
    response->content = content;
    response->status = status;
    // Null texts are stored as empty ones, since a wstring cannot be assigned a null pointer.
    response->reason = reason ? reason : L"";
    response->headers = headers ? headers : L"";
    *out = response;
    return S_OK;
}

// Gives back the reference add took for each handler. The lists are emptied too, so a second call
// releases nothing twice and later events reach nobody.
void WebView::release_handlers()
{
    for (auto& list : handlers)
    {
        for (Handler& h : list)
            foreign_release(h.handler);
        list.clear();
    }
}

// The test at the start of the view's methods: check comes first, then whether the view is closed.
// A call on a closed view is logged under the name passed in and fails with 0x8007139F.
HRESULT WebView::guard(const char* call) const
{
    if (HRESULT hr = check(call); FAILED(hr))
        return hr;
    if (closed)
    {
        log({{"kind", "after-close"}, {"call", std::string("ICoreWebView2::") + call}});
        return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    }
    return S_OK;
}

const IID& WebView::handler_iid(Event event)
{
    const Iids& i = iids();
    switch (event)
    {
    case NAVIGATION_STARTING:
        return i.navigation_starting;
    case WEB_MESSAGE_RECEIVED:
        return i.message_received;
    case NEW_WINDOW_REQUESTED:
        return i.new_window_requested;
    // Also the answer for WEB_RESOURCE_REQUESTED, so a new event needs a case of its own or it
    // gets this interface's id.
    default:
        return i.resource_requested;
    }
}

// Subscribes a handler to event E. The view holds a reference until remove or release_handlers
// gives it back, and the same handler added twice gets two tokens and two calls.
template <int E> HRESULT STDMETHODCALLTYPE WebView::add(void* self, void* handler, std::int64_t* token) noexcept
{
    auto* v = self_of<WebView>(self);
    if (HRESULT hr = v->guard(EVENT_NAMES[E]); FAILED(hr))
        return hr;
    if (!handler || !token)
        return E_POINTER;
    expect_handler(handler, handler_iid(static_cast<Event>(E)), EVENT_NAMES[E]);
    foreign_add_ref(handler);
    *token = v->next_token++;
    v->handlers[E].push_back({*token, handler});
    return S_OK;
}

template <int E> HRESULT STDMETHODCALLTYPE WebView::remove(void* self, std::int64_t token) noexcept
{
    auto* v = self_of<WebView>(self);
    // Uses check and not guard, so a host may unsubscribe after closing the view without an
    // after-close record.
    if (HRESULT hr = v->check(EVENT_NAMES[E]); FAILED(hr))
        return hr;
    auto& list = v->handlers[E];
    // An unknown token, or one already released with the list, changes nothing and still succeeds.
    // The loop has to stop after erase, which makes the iterator invalid.
    for (auto it = list.begin(); it != list.end(); ++it)
        if (it->token == token)
        {
            foreign_release(it->handler);
            list.erase(it);
            break;
        }
    return S_OK;
}

// Calls the handlers of one event in the order they were added, and returns when they have.
// Callers depend on that: they read the host's decisions from args straight afterwards.
void WebView::raise(Event event, Object* args)
{
    // Works on a copy with references of its own, because a handler may add or remove handlers
    // while it runs. One removed during the event is still called this time; one added is first
    // called at the next.
    std::vector<Handler> current = handlers[event];
    for (Handler& h : current)
        foreign_add_ref(h.handler);
    for (Handler& h : current)
    {
        invoke(h.handler, static_cast<void*>(this), static_cast<void*>(args));
        foreign_release(h.handler);
    }
}

HRESULT STDMETHODCALLTYPE WebView::get_settings(void* self, void** out) noexcept
{
    auto* v = self_of<WebView>(self);
    if (HRESULT hr = v->guard("get_Settings"); FAILED(hr))
        return hr;
    if (!out)
        return E_POINTER;
    // The same settings object is given each time, with a reference the caller must release.
    keep(v->settings);
    *out = v->settings;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE WebView::get_source(void* self, LPWSTR* out) noexcept
{
    auto* v = self_of<WebView>(self);
    if (HRESULT hr = v->guard("get_Source"); FAILED(hr))
        return hr;
    return co_string(v->source, out);
}

HRESULT STDMETHODCALLTYPE WebView::add_filter(void* self, LPCWSTR uri, int context) noexcept
{
    auto* v = self_of<WebView>(self);
    if (HRESULT hr = v->guard("AddWebResourceRequestedFilter"); FAILED(hr))
        return hr;
    // The context must lie between 0 and 16. Zero makes the filter apply to requests of every
    // kind, as fetch treats it.
    if (!uri || context < 0 || context > 16)
        return E_INVALIDARG;
    v->filters.push_back({uri, context});
    log({{"kind", "filter"}, {"uri", utf8(uri)}, {"context", context}});
    return S_OK;
}

void* const* WebView::vtable()
{
    // The numbers are positions in ICoreWebView2, where 0 to 2 belong to IUnknown. An added method
    // has to go in at the place the interface gives it, below 61.
    static void* const* t = table<WEBVIEW, 61>({
        {3, fn(&get_settings)},
        {4, fn(&get_source)},
        {5, fn(&navigate)},
        {7, fn(&add<NAVIGATION_STARTING>)},
        {8, fn(&remove<NAVIGATION_STARTING>)},
        {32, fn(&post_json)},
        {34, fn(&add<WEB_MESSAGE_RECEIVED>)},
        {35, fn(&remove<WEB_MESSAGE_RECEIVED>)},
        {44, fn(&add<NEW_WINDOW_REQUESTED>)},
        {45, fn(&remove<NEW_WINDOW_REQUESTED>)},
        {55, fn(&add<WEB_RESOURCE_REQUESTED>)},
        {56, fn(&remove<WEB_RESOURCE_REQUESTED>)},
        {57, fn(&add_filter)},
    });
    return t;
}

// Looks a setting up by the name used in the snapshot; an unknown name counts as off.
bool WebView::setting(const char* name) const
{
    for (std::size_t n = 0; n < SETTING_COUNT; ++n)
        if (SETTING_NAMES[n] && std::string_view(SETTING_NAMES[n]) == name)
            return settings->values[n] != FALSE;
    return false;
}

// Asks the host for `uri` the way the browser does; the body, or none when
// the host left the request to the network.
std::optional<std::string> WebView::fetch(const std::wstring& uri, int context, bool* html)
{
    // One matching filter is enough, and it has to fit both the context and the address. A filter
    // "*.css" with context 0 takes "a/site.css" in any context; with the script context it would
    // not take a stylesheet.
    bool filtered = false;
    for (const Filter& f : filters)
        filtered = filtered || ((f.context == 0 || f.context == context) && glob_match(f.uri, uri));
    if (!filtered)
    {
        log({{"kind", "network"}, {"uri", utf8(uri)}});
        return std::nullopt;
    }
    auto* args = make<ResourceArgs>(thread);
    // The arguments own the request from here on, so dropping them drops it too.
    args->request = make<Request>(thread);
    args->request->uri = uri;
    args->context = context;
    raise(WEB_RESOURCE_REQUESTED, args);
    Response* response = args->response;
    // Dropping the arguments drops their reference to the response, so one is taken first; it is
    // given back at the end.
    if (response)
        keep(response);
    drop(args);
    if (!response)
    {
        // The extra field tells a request that handlers were asked about from one that no filter
        // covered.
        log({{"kind", "network"}, {"uri", utf8(uri)}, {"unanswered", true}});
        return std::nullopt;
    }
    std::string body;
    if (response->content)
    {
        char buffer[4096];
        ULONG got = 0;
        // A stream may report its end as a success with zero bytes, so the count is tested as well
        // as the result. Reading starts at the stream's current position and moves it.
        while (SUCCEEDED(response->content->Read(buffer, sizeof buffer, &got)) && got)
            body.append(buffer, got);
    }
    State& s = state();
    // Counted up before use: with the counter at 0, the first file is body-1.bin. The number is
    // used up even if the file cannot be created.
    std::wstring name = L"body-" + std::to_wstring(++s.bodies) + L".bin";
    // Overwrites a body of the same number left by an earlier run.
    HANDLE file = CreateFileW((folder() + L"\\" + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE)
    {
        DWORD written = 0;
        WriteFile(file, body.data(), static_cast<DWORD>(body.size()), &written, nullptr);
        CloseHandle(file);
    }
    std::string type = response->content_type();
    log({{"kind", "resource"},
         {"uri", utf8(uri)},
         {"context", context},
         {"status", response->status},
         {"reason", utf8(response->reason)},
         {"content_type", type},
         {"body", utf8(name)},
         {"size", body.size()}});
    if (html)
        *html = response->status == 200 && type.starts_with("text/html");
    drop(response);
    // The body is returned whatever the status was.
    return body;
}

// Hands one message of the page to the host. The call returns when the handlers have run, so their
// answers may already have passed through post_json by then.
void WebView::deliver_message(const json& message, const std::vector<std::wstring>& files)
{
    // With web messages turned off the event is not raised; the log is the only trace of the
    // message.
    if (!setting("IsWebMessageEnabled"))
    {
        log({{"kind", "message-not-delivered"}, {"message", message}});
        return;
    }
    auto* args = make<MessageArgs>(thread);
    args->source = source;
    args->message = message;
    args->files = files;
    json paths = json::array();
    for (const std::wstring& f : files)
        paths.push_back(utf8(f));
    // Logged before the event, so the message stands ahead of any answer a handler posts.
    log({{"kind", "message"}, {"message", message}, {"files", paths}});
    raise(WEB_MESSAGE_RECEIVED, args);
    drop(args);
}

// Receives what the host posts to the page, records it, and moves the session on when it is the
// answer the current step waits for.
HRESULT STDMETHODCALLTYPE WebView::post_json(void* self, LPCWSTR text) noexcept
{
    auto* v = self_of<WebView>(self);
    if (HRESULT hr = v->guard("PostWebMessageAsJson"); FAILED(hr))
        return hr;
    if (!text)
        return E_INVALIDARG;
    // Parsed with exceptions off, because an exception leaving a noexcept function ends the
    // process.
    json message = json::parse(utf8(text), nullptr, false);
    if (message.is_discarded())
    {
        log({{"kind", "violation"}, {"what", "PostWebMessageAsJson with text that is not JSON"}, {"text", utf8(text)}});
        return E_INVALIDARG;
    }
    // Succeeds although the message is dropped; only the log tells the difference.
    if (!v->loaded || !v->setting("IsWebMessageEnabled"))
    {
        log({{"kind", "posted"}, {"message", message}, {"dropped", true}}); // no page to receive it
        return S_OK;
    }
    log({{"kind", "posted"}, {"message", message}});
    State& s = state();
    const json& wanted = s.waiting_for;
    // A reply needs the awaited id and either "ok" or "err": while waiting for id 7,
    // {"id":7,"ok":1} counts and {"id":7} alone does not. An event needs only the awaited name.
    bool answered = wanted.is_object() && message.is_object() &&
                    ((wanted.contains("id") && message.contains("id") && message["id"] == wanted["id"] &&
                      (message.contains("ok") || message.contains("err"))) ||
                     (wanted.contains("event") && message.value("event", json()) == wanted["event"]));
    if (answered)
    {
        // Cleared before the step is scheduled, so a second reply with the same id schedules
        // nothing. wanted refers to this field and must not be read after this line.
        s.waiting_for = nullptr;
        keep(v);
        // Posted and not called directly, because the host is still inside its own call and
        // perhaps inside a message handler. The reference taken above keeps the view alive until
        // the step has run.
        later(v->environment->pump, [v] {
            v->run_next_step();
            drop(v);
        });
    }
    return S_OK;
}
} // namespace tidora::stand_in
