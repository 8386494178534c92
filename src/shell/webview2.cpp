// The product's web view host: WebView2 through our own COM declarations.
// The page is served from the embedded table on the app origin; calls and
// answers travel as JSON through chrome.webview.postMessage and
// PostWebMessageAsJson. Main thread throughout: the runtime calls every
// handler from this thread's message loop.
#include <windows.h>

#include <commctrl.h>
#include <knownfolders.h>
#include <shlwapi.h>

#include <deque>
#include <vector>

#include "shell/assets.h"
#include "shell/webview.h"
#include "shell/webview2.h"
#include "win32/win32.h"

namespace tidora::shell
{
namespace
{
using nlohmann::json;
using namespace tidora::webview2;

// Windows tells subclasses apart by procedure and id together, so adding and removing must pass
// this same value.
constexpr UINT_PTR SUBCLASS_ID = 0x7764; // 'wd'
constexpr wchar_t MESSAGE_BOX_TITLE[] = L"Tidora";
constexpr wchar_t DEFAULT_BACKGROUND_VARIABLE[] = L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR";
constexpr std::string_view MISSING_RUNTIME_TEXT = "Tidora 需要 Microsoft Edge WebView2 运行时，但此电脑上没有找到它。\n"
                                                  "请安装 WebView2 运行时后重新启动 Tidora。";
// start_failed fills the placeholder with the detail text.
constexpr std::string_view START_FAILED_TEXT = "Tidora 无法启动 WebView2 运行时：\n{}";

// The page's requests and messages: only this origin counts as the app.
std::wstring app_origin_prefix()
{
    // The closing slash is part of the rule: it ends the host name, so a longer name that merely
    // begins with ours, or a port after it, does not match the prefix.
    return text::utf8_to_wide(WEBVIEW2_ORIGIN).value_or(L"") + L"/";
}

bool from_app_origin(std::wstring_view uri)
{
    return uri.starts_with(app_origin_prefix());
}

void show_error_box(std::string_view text) noexcept
{
    // The box has no owner window and runs its own message loop until it is dismissed, so window
    // messages and runtime callbacks of this thread can still arrive while the caller waits here.
    MessageBoxW(nullptr, text::utf8_to_wide(text).value_or(L"").c_str(), MESSAGE_BOX_TITLE,
                MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

// Read by the runtime when it creates a controller: set from before the
// environment until the controller exists, so no white flash shows before
// the transparent background is put; then removed on every path, so that
// programs we start later do not inherit it.
void clear_background_variable() noexcept
{
    // A null value deletes the variable. Deleting one that was never set does no harm, so callers
    // need not know whether the window is transparent.
    SetEnvironmentVariableW(DEFAULT_BACKGROUND_VARIABLE, nullptr);
}

// The result points into the manifest's own list, so a caller that needs it for longer takes a
// copy, as attach does. Null means that no declared window has this label; of two with the same
// label the first wins.
const WindowDeclaration* declaration_of(const AppManifest& manifest, std::string_view label)
{
    for (const WindowDeclaration& decl : manifest.windows)
        if (decl.label == label)
            return &decl;
    return nullptr;
}

// Starting takes three steps: attach asks for the environment, environment_ready asks for the
// controller, and controller_ready takes the view and navigates. Until the last step controller_
// and webview_ are null, so code that can run earlier (resizing, window messages, posting) tests
// them first. The handlers given to the runtime hold at most a weak pointer to the host, while the
// window subclass holds a plain one.
class WebView2Host final : public WebViewHost, public std::enable_shared_from_this<WebView2Host>
{
  public:
    Status attach(AppHandle& app, const Window& window) override;
    void deliver_event(std::string_view event, std::string_view payload_json) override;

  private:
    void environment_ready(HRESULT result, win32::ComPtr<ICoreWebView2Environment> environment);
    HRESULT controller_ready(HRESULT result, ICoreWebView2Controller* controller);
    void apply_settings();
    void add_handlers();
    void start_failed(std::string_view detail);
    void fit_to_window() noexcept;
    void post(const std::string& message);

    HRESULT on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args);
    HRESULT on_resource_request(ICoreWebView2WebResourceRequestedEventArgs* args);
    void on_drag_drop(const PageEventMessage& message, ICoreWebView2WebMessageReceivedEventArgs* args);

    static LRESULT CALLBACK subclass_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam, UINT_PTR id,
                                          DWORD_PTR data) noexcept;

    AppHandle app_;
    HWND hwnd_ = nullptr;
    // A copy of the manifest's entry for this window; it keeps its default values when the
    // manifest has none.
    WindowDeclaration declaration_;
    // May be null, in which case each page request on the app origin is answered 404.
    std::shared_ptr<const EmbeddedAssetTable> assets_;
    std::unique_ptr<PageRouter> router_;
    // Kept after startup because on_resource_request creates its responses through it.
    win32::ComPtr<ICoreWebView2Environment> environment_;
    win32::ComPtr<ICoreWebView2Controller> controller_;
    // Null until controller_ready has run; post drops messages while it is.
    win32::ComPtr<ICoreWebView2> webview_;
    // Each message as UTF-16, in memory kept from one message to the next: a
    // large answer (a listing) is not converted into a fresh block twice its
    // size each time.
    std::vector<wchar_t> post_text_;
};

// Success means only that the runtime accepted the request for an environment. What fails before
// that comes back as the returned status; what fails afterwards has no caller left to tell and
// ends the program through app_.exit(1).
Status WebView2Host::attach(AppHandle& app, const Window& window)
{
    app_ = app;
    auto hwnd = window.hwnd();
    if (!hwnd)
        return fail(hwnd.error());
    hwnd_ = *hwnd;
    if (const WindowDeclaration* decl = declaration_of(app.manifest(), window.label()))
        declaration_ = *decl;
    assets_ = app.manifest().assets;
    // The router exists before the runtime is started, so on_web_message can use it without a null
    // test.
    router_ = std::make_unique<PageRouter>(app, system_folder_picker(app));

    auto dll = find_runtime_dll();
    if (!dll)
    {
        show_error_box(MISSING_RUNTIME_TEXT);
        return fail(dll.error());
    }

    // known_folder reports failure as an empty string. Without this check the relative part below
    // would become a path on the root of the current drive.
    std::wstring user_data = win32::known_folder(FOLDERID_RoamingAppData);
    if (user_data.empty())
    {
        start_failed("no roaming application data folder");
        return fail("no roaming application data folder");
    }
    user_data += L"\\tidora\\WebView2";
    // The result is a Windows error code, with 0 for success.
    if (const DWORD failed = win32::create_folder_all(user_data); failed != 0)
    {
        std::string error = win32::os_error_text(failed);
        start_failed(error);
        return fail(error);
    }
    if (declaration_.transparent)
        SetEnvironmentVariableW(DEFAULT_BACKGROUND_VARIABLE, L"0");

    // The subclass keeps the view on the window's client area; the host
    // outlives the window (the shell destroys windows first).
    SetWindowSubclass(hwnd_, subclass_proc, SUBCLASS_ID, reinterpret_cast<DWORD_PTR>(this));

    // The runtime may keep the callback longer than the host lives. A weak pointer neither keeps
    // the host alive nor leaves a dangling one behind.
    std::weak_ptr<WebView2Host> weak = weak_from_this();
    Status started = create_environment(*dll, user_data,
                                        [weak](HRESULT result, win32::ComPtr<ICoreWebView2Environment> environment) {
                                            // Even with the host gone the variable has to be
                                            // removed, since no later step will do it.
                                            if (auto self = weak.lock())
                                                self->environment_ready(result, std::move(environment));
                                            else
                                                clear_background_variable();
                                        });
    // create_environment does not run the callback when it fails, so the variable is cleared and
    // the error shown here, and the user sees one box, not two.
    if (!started)
    {
        clear_background_variable();
        start_failed(started.error());
        return fail(started.error());
    }
    return success();
}

void WebView2Host::start_failed(std::string_view detail)
{
    show_error_box(text::format(START_FAILED_TEXT, {detail}));
}

// Second step of starting, run from the message loop after attach has returned, so errors are
// shown and turned into an exit code instead of a status.
void WebView2Host::environment_ready(HRESULT result, win32::ComPtr<ICoreWebView2Environment> environment)
{
    if (FAILED(result))
    {
        clear_background_variable();
        start_failed(win32::hresult_text(result));
        app_.exit(1);
        return;
    }
    environment_ = std::move(environment);
    std::weak_ptr<WebView2Host> weak = weak_from_this();
    auto handler = Callback<HRESULT, ICoreWebView2Controller*>::make(
        IID_ControllerCompletedHandler, [weak](HRESULT hr, ICoreWebView2Controller* controller) {
            auto self = weak.lock();
            if (!self)
                clear_background_variable();
            return self ? self->controller_ready(hr, controller) : S_OK;
        });
    // The result tells only whether the request was accepted. The controller, or the reason there
    // is none, arrives later in the handler, so failures are handled in both places.
    HRESULT hr = environment_->vtbl->CreateCoreWebView2Controller(environment_.get(), hwnd_, handler.get());
    handler.reset(); // the runtime keeps its own reference; an error box below must not hold ours
    if (FAILED(hr))
    {
        clear_background_variable();
        start_failed(win32::hresult_text(hr));
        app_.exit(1);
    }
}

// Last step of starting. It returns S_OK on failure too, because the failure has already been
// shown and turned into an exit code here.
HRESULT WebView2Host::controller_ready(HRESULT result, ICoreWebView2Controller* controller)
{
    // Comes first so that the failure paths below are covered, and so the variable is gone before
    // an error box can hold this function up.
    clear_background_variable();
    // A success code without a controller becomes an error here, so the block below can use the
    // pointer without a further test.
    if (SUCCEEDED(result) && !controller)
        result = E_POINTER;
    if (SUCCEEDED(result))
    {
        // The controller is only lent for the duration of this call; without a reference of our
        // own it could be released once the handler returns.
        controller_ = keep(controller);
        result = controller_->vtbl->get_CoreWebView2(controller_.get(), webview_.put());
    }
    // Catches both a failed creation and a controller that would not give its view.
    if (FAILED(result))
    {
        start_failed(win32::hresult_text(result));
        app_.exit(1);
        return S_OK;
    }

    // Controller2/4 are newer than some runtimes: each only when present.
    win32::ComPtr<ICoreWebView2Controller2> controller2;
    if (declaration_.transparent && SUCCEEDED(query(controller_, IID_ICoreWebView2Controller2, controller2)))
        controller2->vtbl->put_DefaultBackgroundColor(controller2.get(), Color{0, 0, 0, 0});
    // External drops stay on: the page takes them (preventing the default,
    // which would navigate) and reports them with the attached files.
    win32::ComPtr<ICoreWebView2Controller4> controller4;
    if (SUCCEEDED(query(controller_, IID_ICoreWebView2Controller4, controller4)))
        controller4->vtbl->put_AllowExternalDrop(controller4.get(), declaration_.drag_drop_enabled);

    // Settings and handlers go in before Navigate. Settings take effect with the next navigation,
    // and the first page is served by the resource handler, so navigating earlier would load it
    // without either.
    apply_settings();
    add_handlers();
    // Size messages that came before the controller existed were ignored, so the view gets its
    // first bounds here.
    fit_to_window();
    controller_->vtbl->put_IsVisible(controller_.get(), TRUE);
    // The prefix already ends in a slash, so a declared url of "index.html" becomes the origin
    // followed by "/index.html", which the navigation handler accepts.
    std::wstring url = app_origin_prefix() + text::utf8_to_wide(declaration_.url).value_or(L"");
    webview_->vtbl->Navigate(webview_.get(), url.c_str());
    return S_OK;
}

void WebView2Host::apply_settings()
{
    win32::ComPtr<ICoreWebView2Settings> settings;
    // Without a settings object the view keeps the runtime's defaults and starting goes on.
    if (FAILED(webview_->vtbl->get_Settings(webview_.get(), settings.put())) || !settings)
        return;
    const auto& s = *settings->vtbl;
    s.put_IsScriptEnabled(settings.get(), TRUE);
    s.put_IsWebMessageEnabled(settings.get(), TRUE);
    s.put_IsStatusBarEnabled(settings.get(), FALSE);
    s.put_AreDefaultContextMenusEnabled(settings.get(), FALSE); // the page shows its own
    s.put_AreHostObjectsAllowed(settings.get(), FALSE);         // no global script API
    s.put_IsZoomControlEnabled(settings.get(), declaration_.zoom_hotkeys_enabled);
#ifdef NDEBUG
    s.put_AreDevToolsEnabled(settings.get(), FALSE);
#else
    s.put_AreDevToolsEnabled(settings.get(), TRUE);
#endif
    win32::ComPtr<ICoreWebView2Settings3> settings3;
    // Settings3 and Settings4 are later additions to the interface; on a runtime without them the
    // query fails and its default stays.
    if (SUCCEEDED(query(settings, IID_ICoreWebView2Settings3, settings3)))
        settings3->vtbl->put_AreBrowserAcceleratorKeysEnabled(settings3.get(), declaration_.browser_accelerator_keys);
    win32::ComPtr<ICoreWebView2Settings4> settings4;
    if (SUCCEEDED(query(settings, IID_ICoreWebView2Settings4, settings4)))
        settings4->vtbl->put_IsGeneralAutofillEnabled(settings4.get(), declaration_.general_autofill_enabled);
}

void WebView2Host::add_handlers()
{
    std::weak_ptr<WebView2Host> weak = weak_from_this();
    // One token serves all the registrations, each overwriting the last, because no handler is
    // ever removed. Removing one would need a token of its own.
    EventToken token{};
    ICoreWebView2* view = webview_.get();

    // Only the app origin is ever shown: any other navigation is cancelled.
    auto navigation = Callback<ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*>::make(
        IID_NavigationStartingEventHandler, [](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
            win32::CoTaskMem<wchar_t> uri;
            // A target that cannot be read is cancelled like a foreign one. The handler captures
            // nothing, so the rule does not depend on the host being alive.
            if (FAILED(args->vtbl->get_Uri(args, uri.put())) || !uri.get() || !from_app_origin(uri.get()))
                args->vtbl->put_Cancel(args, TRUE);
            return S_OK;
        });
    view->vtbl->add_NavigationStarting(view, navigation.get(), &token);

    // Handled without a new view: no window ever opens.
    auto new_window = Callback<ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs*>::make(
        IID_NewWindowRequestedEventHandler, [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
            args->vtbl->put_Handled(args, TRUE);
            return S_OK;
        });
    view->vtbl->add_NewWindowRequested(view, new_window.get(), &token);

    auto messages = Callback<ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*>::make(
        IID_WebMessageReceivedEventHandler, [weak](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
            auto self = weak.lock();
            return self ? self->on_web_message(args) : S_OK;
        });
    view->vtbl->add_WebMessageReceived(view, messages.get(), &token);

    std::wstring filter = app_origin_prefix() + L"*";
    // The runtime raises WebResourceRequested only for addresses that match a filter, so without
    // this call the handler below would never run and the pages would not come from the embedded
    // table.
    view->vtbl->AddWebResourceRequestedFilter(view, filter.c_str(), RESOURCE_CONTEXT_ALL);
    auto resources = Callback<ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs*>::make(
        IID_WebResourceRequestedEventHandler, [weak](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
            auto self = weak.lock();
            return self ? self->on_resource_request(args) : S_OK;
        });
    view->vtbl->add_WebResourceRequested(view, resources.get(), &token);
}

// Answers a request from the embedded table: the address is cut down to its path, looked up, and
// returned as 200 with the asset or as 404 with no body.
HRESULT WebView2Host::on_resource_request(ICoreWebView2WebResourceRequestedEventArgs* args)
{
    win32::ComPtr<ICoreWebView2WebResourceRequest> request;
    if (FAILED(args->vtbl->get_Request(args, request.put())) || !request)
        return S_OK;
    LPWSTR raw_uri = nullptr;
    request->vtbl->get_Uri(request.get(), &raw_uri);
    std::string uri = take_string(raw_uri);
    std::string_view origin = WEBVIEW2_ORIGIN;
    // The origin has 23 characters, so the character at index 23 must be the slash that starts the
    // path. The size test turns away the bare origin, which has none.
    if (!uri.starts_with(origin) || uri.size() == origin.size() || uri[origin.size()] != '/')
        return S_OK; // not ours: the filter lets only the app origin through anyway
    std::string_view path = std::string_view(uri).substr(origin.size());
    // The query and the fragment are not part of an asset's name: "/index.html?v=2#top" is looked
    // up as "/index.html". With neither present find_first_of gives npos and the whole path stays.
    path = path.substr(0, path.find_first_of("?#"));

    std::optional<ServedAsset> asset;
    if (assets_)
        asset = serve_asset(*assets_, path);
    win32::ComPtr<IStream> content;
    std::wstring headers = L"Content-Type: text/plain";
    // The values for a missing asset are set first and replaced together when one is found;
    // content then stays null, which gives a response without a body.
    int status = 404;
    const wchar_t* reason = L"Not Found";
    // SHCreateMemStream copies the bytes, so the stream does not depend on asset, which goes away
    // when this function returns.
    if (asset)
    {
        *content.put() = SHCreateMemStream(asset->body.data(), static_cast<UINT>(asset->body.size()));
        headers = L"Content-Type: " + text::utf8_to_wide(asset->content_type).value_or(L"");
        status = 200;
        reason = L"OK";
    }
    win32::ComPtr<ICoreWebView2WebResourceResponse> response;
    HRESULT hr = environment_->vtbl->CreateWebResourceResponse(environment_.get(), content.get(), status, reason,
                                                               headers.c_str(), response.put());
    if (SUCCEEDED(hr) && response)
        args->vtbl->put_Response(args, response.get());
    return S_OK;
}

// Sorts a page message by kind. Calls go to the router whatever their origin, because it answers a
// foreign sender with a refusal; events and malformed messages from elsewhere are dropped without
// an answer.
HRESULT WebView2Host::on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args)
{
    win32::CoTaskMem<wchar_t> source;
    args->vtbl->get_Source(args, source.put());
    // A source that could not be read counts as foreign.
    bool app_origin = source.get() && from_app_origin(source.get());
    LPWSTR raw_json = nullptr;
    if (FAILED(args->vtbl->get_WebMessageAsJson(args, &raw_json)))
        return S_OK;
    PageMessage message = parse_page_message(take_string(raw_json));

    if (auto* call = std::get_if<PageCallMessage>(&message))
    {
        // An answer can come long after this handler has returned, for instance once a folder
        // picker is closed. If the host is gone by then, the answer is dropped.
        std::weak_ptr<WebView2Host> weak = weak_from_this();
        router_->route(std::move(*call), MessageSource{std::string(MAIN_WINDOW), app_origin},
                       [weak](const std::string& answer) {
                           if (auto self = weak.lock())
                               self->post(answer);
                       });
    }
    else if (auto* event = std::get_if<PageEventMessage>(&message))
    {
        if (app_origin && event->event == DRAG_DROP_EVENT)
            on_drag_drop(*event, args);
    }
    else if (auto* bad = std::get_if<BadMessage>(&message); bad && bad->id && app_origin)
    {
        // Only a message whose id could be read gets here, since the page matches an answer to its
        // call by that id.
        post(answer_message(*bad->id, Answer{false, bad->text}));
    }
    return S_OK;
}

// The page reports a drag of files; the full paths come only from the files
// the runtime attached to the drop message, never from the page's text.
void WebView2Host::on_drag_drop(const PageEventMessage& message, ICoreWebView2WebMessageReceivedEventArgs* args)
{
    // value() throws on JSON that is not an object, so this test has to come before the lookups
    // below.
    if (!message.payload.is_object())
        return;
    // value() returns a new object, whose life the const reference extends to the end of the
    // function. A missing member gives JSON null.
    const json& type = message.payload.value("type", json());
    if (!is_drag_drop_type(type))
        return;
    json paths = json::array();
    // query works on an owning pointer, so the lent arguments get a reference of their own for the
    // time of this call.
    win32::ComPtr<ICoreWebView2WebMessageReceivedEventArgs> owned = keep(args);
    win32::ComPtr<ICoreWebView2WebMessageReceivedEventArgs2> args2;
    win32::ComPtr<ICoreWebView2ObjectCollectionView> objects;
    UINT32 count = 0;
    // Each test relies on the one before it. If one fails, as on a runtime without the newer
    // interface, the count stays 0 and the event still goes out, with an empty list of paths.
    if (type == "drop" && SUCCEEDED(query(owned, IID_ICoreWebView2WebMessageReceivedEventArgs2, args2)) &&
        SUCCEEDED(args2->vtbl->get_AdditionalObjects(args2.get(), objects.put())) && objects &&
        SUCCEEDED(objects->vtbl->get_Count(objects.get(), &count)))
    {
        for (UINT32 i = 0; i < count; ++i)
        {
            // Declared inside the loop so that each round starts with empty pointers. An attached
            // object that is not a file fails the query and is skipped, and the rest are still
            // read.
            win32::ComPtr<IUnknown> item;
            win32::ComPtr<ICoreWebView2File> file;
            if (FAILED(objects->vtbl->GetValueAtIndex(objects.get(), i, item.put())) ||
                FAILED(query(item, IID_ICoreWebView2File, file)))
                continue;
            LPWSTR path = nullptr;
            if (SUCCEEDED(file->vtbl->get_Path(file.get(), &path)) && path)
                paths.push_back(take_string(path));
        }
    }
    // Stays at 0, 0 when the page gave no usable position. The check has to precede the indexing,
    // because [] on a const object requires the member to exist.
    json position = {{"x", 0}, {"y", 0}};
    if (const json& given = message.payload.value("position", json()); is_drag_drop_position(given))
        position = {{"x", given["x"]}, {"y", given["y"]}};
    // The payload is built anew from the checked parts, so other members the page may have sent, a
    // "paths" of its own included, do not reach the listeners.
    json payload = {{"type", type}, {"paths", std::move(paths)}, {"position", std::move(position)}};
    (void)app_.emit(DRAG_DROP_EVENT, payload.dump()); // fails only when the loop is gone
}

void WebView2Host::deliver_event(std::string_view event, std::string_view payload_json)
{
    post(event_message(event, payload_json));
}

// The one way out to the page, shared by answers and events, so they are posted in the order of
// the calls.
void WebView2Host::post(const std::string& message)
{
    // Before the view exists there is no page to receive anything.
    if (!webview_)
        return;
    // The converted text lives in post_text_ and holds only until the next conversion, so it is
    // posted at once.
    const auto text = text::utf8_to_wide(message, post_text_);
    webview_->vtbl->PostWebMessageAsJson(webview_.get(), text ? text->data() : L"");
}

// The client rectangle starts at 0, 0 and the controller's bounds are relative to the parent's
// client area, so it is passed on unchanged: a client area of 800 by 600 gives the bounds 0, 0,
// 800, 600.
void WebView2Host::fit_to_window() noexcept
{
    RECT client{};
    if (controller_ && GetClientRect(hwnd_, &client))
        controller_->vtbl->put_Bounds(controller_.get(), client);
}

// Only watches: whatever it does with a message, it passes it on, so the window's own procedure
// still sees it. The data is the plain host pointer given in attach.
LRESULT CALLBACK WebView2Host::subclass_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam, UINT_PTR,
                                             DWORD_PTR data) noexcept
{
    auto* self = reinterpret_cast<WebView2Host*>(data);
    switch (msg)
    {
    case WM_SIZE:
        self->fit_to_window();
        break;
    // The view's bounds do not change when the window moves, but the runtime places popups and
    // similar windows by screen position and has to be told.
    case WM_MOVE:
        if (self->controller_)
            self->controller_->vtbl->NotifyParentWindowPositionChanged(self->controller_.get());
        break;
    // Hands keyboard focus on to the page; otherwise it would stay on the frame window and typing
    // would not reach the page.
    case WM_SETFOCUS:
        if (self->controller_)
            self->controller_->vtbl->MoveFocus(self->controller_.get(), MOVE_FOCUS_PROGRAMMATIC);
        break;
    // The last message a window receives. The subclass must be removed before the window is gone,
    // and closing the controller shuts down the view that lives in it.
    case WM_NCDESTROY:
        RemoveWindowSubclass(hwnd, subclass_proc, SUBCLASS_ID);
        if (self->controller_)
            self->controller_->vtbl->Close(self->controller_.get());
        break;
    }
    return DefSubclassProc(hwnd, msg, wparam, lparam);
}
} // namespace

std::shared_ptr<WebViewHost> make_webview2_host()
{
    // The host has to be owned by a shared_ptr: otherwise weak_from_this would give an empty
    // pointer and each callback of the runtime would take the host for gone.
    return std::make_shared<WebView2Host>();
}
} // namespace tidora::shell
