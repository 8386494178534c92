// The page's session and the log: the steps a test scripts for the page, the
// record of what the stand-in saw, and the exports through which in-process
// tests configure and read it.
#include "stand_in_internal.h"

namespace tidora::stand_in
{
// ---------------------------------------------------------------------------
// Text

std::string utf8(std::wstring_view text)
{
    // The conversion call fails on a zero length, so empty text is answered here.
    if (text.empty())
        return {};
    // The first call only measures and the second fills. The length is passed explicitly, so the
    // text needs no terminator and none is counted: one "é" gives a size of 2.
    int size =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

std::wstring wide(std::string_view text)
{
    if (text.empty())
        return {};
    int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

// A string the caller frees with CoTaskMemFree.
HRESULT co_string(std::wstring_view text, LPWSTR* out)
{
    // The copy gets its own terminator because a view need not have one. When the allocation
    // fails, *out is left null.
    if (!out)
        return E_POINTER;
    *out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    if (!*out)
        return E_OUTOFMEMORY;
    text.copy(*out, text.size());
    (*out)[text.size()] = L'\0';
    return S_OK;
}

std::string hex(HRESULT hr)
{
    // The longest result is "0x", eight digits and the terminator, 11 characters: E_INVALIDARG
    // gives "0x80070057".
    char text[16];
    wsprintfA(text, "0x%08X", static_cast<unsigned>(hr));
    return text;
}

// The variable's value, or null when it is not set.
json background_variable()
{
    wchar_t value[64];
    DWORD size = GetEnvironmentVariableW(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", value, 64);
    // Zero means unset or empty. For a value that does not fit, the call returns the size it
    // needs, terminator included, so 64 or more means the buffer holds nothing usable; 63
    // characters is the longest value reported.
    if (size == 0 || size >= 64)
        return nullptr;
    return utf8(value);
}

State& state()
{
    static State* s = new State; // never freed: the end record is written as the process ends
    return *s;
}

namespace
{
// The folder of the module that contains this code, not of the program that loaded it, without a
// trailing separator.
std::wstring module_folder()
{
    HMODULE self = nullptr;
    // Looks the module up by the address of a function inside it. The reference count is left
    // unchanged, so there is no handle to free.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&module_folder), &self);
    wchar_t path[MAX_PATH];
    DWORD size = GetModuleFileNameW(self, path, MAX_PATH);
    std::wstring folder(path, size);
    return folder.substr(0, folder.find_last_of(L"\\/"));
}
} // namespace

const std::wstring& folder()
{
    // Worked out on first use and then kept in the state; a folder already set there is used as it
    // is.
    State& s = state();
    if (s.folder.empty())
        s.folder = module_folder();
    return s.folder;
}

// Appends one JSON object as one line. The file is opened by the first record and stays open; if
// opening fails, the record is lost and the next call tries again.
void log(json record)
{
    State& s = state();
    if (s.log == INVALID_HANDLE_VALUE)
    {
        // Called for its effect: it fills s.folder, which the next statement reads.
        folder();
        // With append access alone, each write goes to the end of the file. The sharing flags let
        // a test read or delete the log while the process still runs.
        s.log = CreateFileW((s.folder + L"\\" + tidora::stand_in::LOG_FILE).c_str(), FILE_APPEND_DATA,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
        if (s.log == INVALID_HANDLE_VALUE)
            return;
    }
    // An indent of -1 keeps the object on one line, and line breaks inside strings are escaped.
    // Invalid UTF-8 is replaced, where the default handler would throw.
    std::string line = record.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    DWORD written = 0;
    WriteFile(s.log, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

void load_session()
{
    State& s = state();
    HANDLE file = CreateFileW((folder() + L"\\" + tidora::stand_in::SESSION_FILE).c_str(), GENERIC_READ,
                              FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // A session file is optional: without one the steps stay as they are.
    if (file == INVALID_HANDLE_VALUE)
        return;
    std::string text;
    char buffer[4096];
    DWORD got = 0;
    // A successful read of zero bytes marks the end: a file of 5000 bytes comes as 4096, 904 and
    // 0.
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got)
        text.append(buffer, got);
    CloseHandle(file);
    // Parsing with exceptions off gives a discarded value for bad text. That is not an array, so
    // malformed or empty files end in the violation record as well.
    json steps = json::parse(text, nullptr, false);
    if (steps.is_array())
        s.steps = std::move(steps);
    else
        log({{"kind", "violation"}, {"what", "the session file is not a JSON array"}});
}

namespace
{
// ---------------------------------------------------------------------------
// New windows the page asks for
struct NewWindowArgs : Object
{
    // load's counterpart for new windows: run_next_step fills uri, raises the event and then reads
    // handled and new_window to tell whether a window would have opened.
    std::wstring uri;
    BOOL handled = FALSE;
    // Holds a reference of its own, taken in put_new_window and given back there on replacement or
    // in the destructor.
    void* new_window = nullptr; // an ICoreWebView2 the host offers

    explicit NewWindowArgs(DWORD thread) : Object(vtable(), NEW_WINDOW_ARGS, thread)
    {
    }
    ~NewWindowArgs()
    {
        if (new_window)
            foreign_release(new_window);
    }
    static HRESULT STDMETHODCALLTYPE get_uri(void* self, LPWSTR* out) noexcept
    {
        auto* a = self_of<NewWindowArgs>(self);
        if (HRESULT hr = a->check("get_Uri"); FAILED(hr))
            return hr;
        return co_string(a->uri, out);
    }
    static HRESULT STDMETHODCALLTYPE put_new_window(void* self, void* view) noexcept
    {
        auto* a = self_of<NewWindowArgs>(self);
        if (HRESULT hr = a->check("put_NewWindow"); FAILED(hr))
            return hr;
        // The new view is referenced before the old one is released, so offering the same view
        // twice cannot free it in between.
        if (view)
            foreign_add_ref(view);
        if (a->new_window)
            foreign_release(a->new_window);
        a->new_window = view;
        return S_OK;
    }
    static HRESULT STDMETHODCALLTYPE put_handled(void* self, BOOL value) noexcept
    {
        auto* a = self_of<NewWindowArgs>(self);
        if (HRESULT hr = a->check("put_Handled"); FAILED(hr))
            return hr;
        a->handled = value ? TRUE : FALSE;
        return S_OK;
    }
    static HRESULT STDMETHODCALLTYPE get_handled(void* self, BOOL* out) noexcept
    {
        auto* a = self_of<NewWindowArgs>(self);
        return give(a->check("get_Handled"), out, a->handled);
    }
    static HRESULT STDMETHODCALLTYPE get_user(void* self, BOOL* out) noexcept
    {
        auto* a = self_of<NewWindowArgs>(self);
        // Fixed: a window the session asks for counts as the user's doing.
        return give(a->check("get_IsUserInitiated"), out, TRUE);
    }
    static void* const* vtable()
    {
        static void* const* t = table<NEW_WINDOW_ARGS, 11>({{3, fn(&get_uri)},
                                                            {4, fn(&put_new_window)},
                                                            {6, fn(&put_handled)},
                                                            {7, fn(&get_handled)},
                                                            {8, fn(&get_user)}});
        return t;
    }
};
} // namespace

// One step of the session; the next follows from the loop, at once or when
// the answer or event it waits for has been posted.
void WebView::run_next_step()
{
    State& s = state();
    if (closed || s.next_step >= s.steps.size())
        return;
    // The index moves on before the step runs, so whatever schedules the next step finds the
    // following one.
    const json step = s.steps[s.next_step++];
    // Posts the next step to the loop, holding a reference to the view until it has run.
    auto next = [this] {
        keep(this);
        later(environment->pump, [this] {
            run_next_step();
            drop(this);
        });
    };
    if (step.contains("post"))
    {
        std::vector<std::wstring> files;
        for (const json& f : step.value("files", json::array()))
            files.push_back(wide(f.get<std::string>()));
        const json& message = step["post"];
        // A command waits for the reply with its id, which takes precedence over wait_event. A
        // post with neither waits for nothing, and the next step is scheduled right after
        // delivery.
        if (message.is_object() && message.contains("id") && message.contains("cmd"))
            s.waiting_for = {{"id", message["id"]}};
        else if (step.contains("wait_event"))
            s.waiting_for = {{"event", step["wait_event"]}};
        // The host may answer inside the handler: the answer then already
        // scheduled the next step.
        bool waits = !s.waiting_for.is_null();
        // post_json clears waiting_for when the answer comes. Were waits read after this call, an
        // answer given inside the handler would look like no wait at all, and two steps would be
        // scheduled for one.
        deliver_message(message, files);
        if (!waits)
            next();
    }
    else if (step.contains("navigate"))
    {
        // Passed as user-initiated, unlike a navigation the host starts through navigate.
        load(wide(step["navigate"].get<std::string>()), true);
        next();
    }
    else if (step.contains("new_window"))
    {
        auto* args = make<NewWindowArgs>(thread);
        args->uri = wide(step["new_window"].get<std::string>());
        raise(NEW_WINDOW_REQUESTED, args);
        // The browser opens a window of its own only if the host neither handled the request nor
        // offered a view.
        bool opened = !args->handled && !args->new_window;
        log({{"kind", "new-window"},
             {"uri", utf8(args->uri)},
             {"handled", args->handled != FALSE},
             {"opened", opened}});
        drop(args);
        next();
    }
    else if (step.contains("fetch"))
    {
        // Relative references are resolved against the view's current source.
        fetch(resolve(source, wide(step["fetch"].get<std::string>())), CONTEXT_FETCH, nullptr);
        next();
    }
    else
    {
        log({{"kind", "violation"}, {"what", "unknown session step"}, {"step", step}});
        // An unknown step is recorded and passed over, so the rest of the session still runs.
        next();
    }
}

// ---------------------------------------------------------------------------
// Exports

extern "C" __declspec(dllexport) void stand_in_configure(HRESULT call, HRESULT completion)
{
    state().call_result = call;
    state().completion_result = completion;
    // Clears the earlier record, so what is read next comes from calls made after this one.
    state().recorded = Recorded{};
}

extern "C" __declspec(dllexport) const Recorded* stand_in_recorded()
{
    // Points into the shared state, not at a copy: a later stand_in_configure changes what the
    // caller sees through it.
    return &state().recorded;
}

extern "C" __declspec(dllexport) LONG stand_in_live_objects()
{
    return state().live;
}

extern "C" __declspec(dllexport) LONG stand_in_refusals()
{
    return state().refusals;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    // What is still alive as the process ends: each object of ours and each
    // reference we hold to the host's.
    if (reason == DLL_PROCESS_DETACH && state().log != INVALID_HANDLE_VALUE)
    {
        // Building and writing the record can throw, and no exception may leave DllMain.
        try
        {
            State& s = state();
            json by_kind = json::object();
            for (auto& [kind, count] : s.live_by_kind)
                if (count)
                    by_kind[kind] = count;
            log({{"kind", "end"},
                 {"live", s.live},
                 {"live_by_kind", by_kind},
                 {"held", s.held},
                 {"refusals", s.refusals},
                 {"background_variable", background_variable()}});
        }
        catch (...)
        {
        }
    }
    return TRUE;
}
} // namespace tidora::stand_in
