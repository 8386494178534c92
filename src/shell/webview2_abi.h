// Our own declarations of the WebView2 COM interfaces the host uses: IIDs
// and method order as published, written as C-style vtables so that every
// slot we call is pinned by a static_assert; slots we never call are
// placeholders. Every method is HRESULT STDMETHODCALLTYPE; strings returned
// as LPWSTR are freed with CoTaskMemFree.
#pragma once

#include <windows.h>

#include <objidl.h>

#include <cstddef>
#include <cstdint>

namespace tidora::webview2
{
// A slot we never call.
using Unused = void*;

// The three slots that open every COM vtable, in the fixed order QueryInterface, AddRef, Release.
// Each table below starts with them, directly or through a nested table, so an interface's own
// methods begin at slot 3. Callback in webview2.h builds its vtable on the same struct, which puts
// Invoke in slot 3 for the runtime to call.
struct UnknownSlots
{
    // On success the pointer in `out` carries a reference that the caller must release. A C-style
    // slot has no implicit object, so `self` is passed by hand as the first argument, here and in
    // every slot below.
    HRESULT(STDMETHODCALLTYPE* QueryInterface)(void* self, REFIID iid, void** out);
    ULONG(STDMETHODCALLTYPE* AddRef)(void* self);
    ULONG(STDMETHODCALLTYPE* Release)(void* self);
};

// An interface pointer's target: its vtable pointer and nothing else. Every
// vtable starts with the IUnknown slots, whatever its nesting.
template <class Vtbl> struct Interface
{
    // Must stay the only data member, and the struct must gain no virtual function: the runtime
    // allocates these objects, and their first pointer-sized field is the vtable pointer. The
    // structs are therefore only used through pointers and are not created, copied or deleted
    // here.
    const Vtbl* vtbl;

    // The cast reaches the IUnknown slots at offset 0 without naming a member, because that member
    // differs by table: Settings4Vtbl gets to them through settings3, then settings, then unknown.
    // A vtable type that did not begin with UnknownSlots would compile here and call the wrong
    // functions.
    const UnknownSlots& unknown() const noexcept
    {
        return *reinterpret_cast<const UnknownSlots*>(vtbl);
    }
    // These three wrappers pass `this` as `self` and give the struct the member names of a normal
    // COM interface. That is what lets query() and keep() in webview2.h write
    // from->QueryInterface(...) and p->AddRef(). Other methods are called through vtbl, with the
    // object passed explicitly.
    HRESULT QueryInterface(REFIID iid, void** out) noexcept
    {
        return unknown().QueryInterface(this, iid, out);
    }
    ULONG AddRef() noexcept
    {
        return unknown().AddRef(this);
    }
    // Returns the count the object reports. At zero the object may be gone, so the pointer must
    // not be used after giving up the last reference.
    ULONG Release() noexcept
    {
        return unknown().Release(this);
    }
};

// Four bytes with alpha first, so opaque red is {255, 255, 0, 0}. The field order is part of the
// binary contract, since the struct travels by value to put_DefaultBackgroundColor.
struct Color // COREWEBVIEW2_COLOR, passed by value
{
    BYTE A, R, G, B;
};

// Filled in by the add_ methods to identify one registration. It is a 64-bit value on 32-bit
// builds too, so the callee always writes eight bytes through the pointer.
struct EventToken
{
    std::int64_t value;
};

// The `context` argument of AddWebResourceRequestedFilter. The published enums are passed as
// 32-bit integers, so plain int keeps the call identical.
inline constexpr int RESOURCE_CONTEXT_ALL = 0;    // COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL
inline constexpr int MOVE_FOCUS_PROGRAMMATIC = 0; // COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC

// Declared ahead because the vtables mention these types in their parameters, while the interface
// structs further down need the finished vtables. Pointers to incomplete types are enough for
// that.
struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Settings;
struct ICoreWebView2WebResourceRequest;
struct ICoreWebView2WebResourceResponse;
struct ICoreWebView2ObjectCollectionView;

// ---------------------------------------------------------------------------
// IIDs

// {B96D755E-0319-4E92-A296-23436F46A1FC}
inline constexpr IID IID_ICoreWebView2Environment = {
    0xB96D755E, 0x0319, 0x4E92, {0xA2, 0x96, 0x23, 0x43, 0x6F, 0x46, 0xA1, 0xFC}};
// {4D00C0D1-9434-4EB6-8078-8697A560334F}
inline constexpr IID IID_ICoreWebView2Controller = {
    0x4D00C0D1, 0x9434, 0x4EB6, {0x80, 0x78, 0x86, 0x97, 0xA5, 0x60, 0x33, 0x4F}};
// {C979903E-D4CA-4228-92EB-47EE3FA96EAB}
inline constexpr IID IID_ICoreWebView2Controller2 = {
    0xC979903E, 0xD4CA, 0x4228, {0x92, 0xEB, 0x47, 0xEE, 0x3F, 0xA9, 0x6E, 0xAB}};
// {97D418D5-A426-4E49-A151-E1A10F327D9E}
inline constexpr IID IID_ICoreWebView2Controller4 = {
    0x97D418D5, 0xA426, 0x4E49, {0xA1, 0x51, 0xE1, 0xA1, 0x0F, 0x32, 0x7D, 0x9E}};
// {76ECEACB-0462-4D94-AC83-423A6793775E}
inline constexpr IID IID_ICoreWebView2 = {0x76ECEACB, 0x0462, 0x4D94, {0xAC, 0x83, 0x42, 0x3A, 0x67, 0x93, 0x77, 0x5E}};
// {E562E4F0-D7FA-43AC-8D71-C05150499F00}
inline constexpr IID IID_ICoreWebView2Settings = {
    0xE562E4F0, 0xD7FA, 0x43AC, {0x8D, 0x71, 0xC0, 0x51, 0x50, 0x49, 0x9F, 0x00}};
// {FDB5AB74-AF33-4854-84F0-0A631DEB5EBA}
inline constexpr IID IID_ICoreWebView2Settings3 = {
    0xFDB5AB74, 0xAF33, 0x4854, {0x84, 0xF0, 0x0A, 0x63, 0x1D, 0xEB, 0x5E, 0xBA}};
// {CB56846C-4168-4D53-B04F-03B6D6796FF2}
inline constexpr IID IID_ICoreWebView2Settings4 = {
    0xCB56846C, 0x4168, 0x4D53, {0xB0, 0x4F, 0x03, 0xB6, 0xD6, 0x79, 0x6F, 0xF2}};
// {0F99A40C-E962-4207-9E92-E3D542EFF849}
inline constexpr IID IID_ICoreWebView2WebMessageReceivedEventArgs = {
    0x0F99A40C, 0xE962, 0x4207, {0x9E, 0x92, 0xE3, 0xD5, 0x42, 0xEF, 0xF8, 0x49}};
// {06FC7AB7-C90C-4297-9389-33CA01CF6D5E}
inline constexpr IID IID_ICoreWebView2WebMessageReceivedEventArgs2 = {
    0x06FC7AB7, 0xC90C, 0x4297, {0x93, 0x89, 0x33, 0xCA, 0x01, 0xCF, 0x6D, 0x5E}};
// {F2C19559-6BC1-4583-A757-90021BE9AFEC}
inline constexpr IID IID_ICoreWebView2File = {
    0xF2C19559, 0x6BC1, 0x4583, {0xA7, 0x57, 0x90, 0x02, 0x1B, 0xE9, 0xAF, 0xEC}};

// Handlers we implement.
// {4E8A3389-C9D8-4BD2-B6B5-124FEE6CC14D}
inline constexpr IID IID_EnvironmentCompletedHandler = {
    0x4E8A3389, 0xC9D8, 0x4BD2, {0xB6, 0xB5, 0x12, 0x4F, 0xEE, 0x6C, 0xC1, 0x4D}};
// {6C4819F3-C9B7-4260-8127-C9F5BDE7F68C}
inline constexpr IID IID_ControllerCompletedHandler = {
    0x6C4819F3, 0xC9B7, 0x4260, {0x81, 0x27, 0xC9, 0xF5, 0xBD, 0xE7, 0xF6, 0x8C}};
// {57213F19-00E6-49FA-8E07-898EA01ECBD2}
inline constexpr IID IID_WebMessageReceivedEventHandler = {
    0x57213F19, 0x00E6, 0x49FA, {0x8E, 0x07, 0x89, 0x8E, 0xA0, 0x1E, 0xCB, 0xD2}};
// {AB00B74C-15F1-4646-80E8-E76341D25D71}
inline constexpr IID IID_WebResourceRequestedEventHandler = {
    0xAB00B74C, 0x15F1, 0x4646, {0x80, 0xE8, 0xE7, 0x63, 0x41, 0xD2, 0x5D, 0x71}};
// {9ADBE429-F36D-432B-9DDC-F8881FBD76E3}
inline constexpr IID IID_NavigationStartingEventHandler = {
    0x9ADBE429, 0xF36D, 0x432B, {0x9D, 0xDC, 0xF8, 0x88, 0x1F, 0xBD, 0x76, 0xE3}};
// {D4C185FE-C81C-4989-97AF-2D3FA7AB5651}
inline constexpr IID IID_NewWindowRequestedEventHandler = {
    0xD4C185FE, 0xC81C, 0x4989, {0x97, 0xAF, 0x2D, 0x3F, 0xA7, 0xAB, 0x56, 0x51}};

// ---------------------------------------------------------------------------
// Vtables

struct EnvironmentVtbl
{
    UnknownSlots unknown;
    // Asynchronous: the returned HRESULT only says whether the work was started. The controller
    // arrives later through `handler`, an object that answers to IID_ControllerCompletedHandler.
    // As `handler` is void*, the compiler does not check that its Invoke takes the arguments the
    // runtime will pass.
    HRESULT(STDMETHODCALLTYPE* CreateCoreWebView2Controller)(void* self, HWND parent, void* handler);
    // Builds the answer that a WebResourceRequested handler hands to put_Response. The caller owns
    // the reference returned in `response`.
    HRESULT(STDMETHODCALLTYPE* CreateWebResourceResponse)
    (void* self, IStream* content, int status_code, LPCWSTR reason, LPCWSTR headers,
     ICoreWebView2WebResourceResponse** response);
    Unused get_BrowserVersionString;
    Unused add_NewBrowserVersionAvailable;
    Unused remove_NewBrowserVersionAvailable;
};
// The multiplier is the slot number, counted from QueryInterface as 0, so slot 3 lies at byte 24
// on 64-bit and byte 12 on 32-bit. The asserts pin positions only; a wrong parameter list in the
// right slot still compiles.
static_assert(offsetof(EnvironmentVtbl, CreateCoreWebView2Controller) == 3 * sizeof(void*));
static_assert(offsetof(EnvironmentVtbl, CreateWebResourceResponse) == 4 * sizeof(void*));

struct ControllerVtbl
{
    UnknownSlots unknown;
    Unused get_IsVisible;
    HRESULT(STDMETHODCALLTYPE* put_IsVisible)(void* self, BOOL visible);
    Unused get_Bounds;
    // RECT goes by value, as published. Declaring a pointer instead would change the stack layout
    // of the call on 32-bit x86.
    HRESULT(STDMETHODCALLTYPE* put_Bounds)(void* self, RECT bounds);
    // Filler arrays are named after the slots they cover, first and last included: 7 to 11 is five
    // entries, which puts MoveFocus at 12. A wrong length shifts every later method.
    Unused slots_7_11[5];
    HRESULT(STDMETHODCALLTYPE* MoveFocus)(void* self, int reason);
    Unused slots_13_22[10];
    HRESULT(STDMETHODCALLTYPE* NotifyParentWindowPositionChanged)(void* self);
    HRESULT(STDMETHODCALLTYPE* Close)(void* self);
    // The last slot, 25. Controller2Vtbl nests this table and continues at 26, so an entry added
    // or dropped here moves the later versions' methods too.
    HRESULT(STDMETHODCALLTYPE* get_CoreWebView2)(void* self, ICoreWebView2** webview);
};
static_assert(offsetof(ControllerVtbl, put_IsVisible) == 4 * sizeof(void*));
static_assert(offsetof(ControllerVtbl, put_Bounds) == 6 * sizeof(void*));
static_assert(offsetof(ControllerVtbl, MoveFocus) == 12 * sizeof(void*));
static_assert(offsetof(ControllerVtbl, NotifyParentWindowPositionChanged) == 23 * sizeof(void*));
static_assert(offsetof(ControllerVtbl, Close) == 24 * sizeof(void*));
static_assert(offsetof(ControllerVtbl, get_CoreWebView2) == 25 * sizeof(void*));

// A later COM version repeats all earlier slots and appends its own, which nesting reproduces: 26
// slots from ControllerVtbl, then the getter at 26 and the setter at 27. An object must be asked
// for this version with QueryInterface and IID_ICoreWebView2Controller2, since an older runtime
// may not offer it.
struct Controller2Vtbl
{
    ControllerVtbl controller;
    Unused get_DefaultBackgroundColor;
    HRESULT(STDMETHODCALLTYPE* put_DefaultBackgroundColor)(void* self, Color color);
};
static_assert(offsetof(Controller2Vtbl, put_DefaultBackgroundColor) == 27 * sizeof(void*));

struct Controller4Vtbl
{
    Controller2Vtbl controller2;
    // Stands in for the whole third version, which has no table of its own: 28 slots come before
    // it, these eight fill 28 to 35, and the AllowExternalDrop pair follows at 36 and 37.
    Unused controller3_slots_28_35[8];
    Unused get_AllowExternalDrop;
    HRESULT(STDMETHODCALLTYPE* put_AllowExternalDrop)(void* self, BOOL allow);
};
static_assert(offsetof(Controller4Vtbl, put_AllowExternalDrop) == 37 * sizeof(void*));

struct WebViewVtbl
{
    UnknownSlots unknown;
    // Returns the first settings version with a reference for the caller to release. The members
    // of Settings3Vtbl and Settings4Vtbl are reached by querying that object for their IIDs.
    HRESULT(STDMETHODCALLTYPE* get_Settings)(void* self, ICoreWebView2Settings** settings);
    Unused get_Source;
    HRESULT(STDMETHODCALLTYPE* Navigate)(void* self, LPCWSTR uri);
    Unused NavigateToString;
    // `handler` is a COM callback object such as Callback::make returns. The event source takes
    // its own reference for as long as it is registered, so the creator still has to release the
    // one it started with.
    HRESULT(STDMETHODCALLTYPE* add_NavigationStarting)(void* self, void* handler, EventToken* token);
    Unused slots_8_31[24];
    HRESULT(STDMETHODCALLTYPE* PostWebMessageAsJson)(void* self, LPCWSTR json);
    Unused PostWebMessageAsString;
    HRESULT(STDMETHODCALLTYPE* add_WebMessageReceived)(void* self, void* handler, EventToken* token);
    Unused slots_35_43[9];
    HRESULT(STDMETHODCALLTYPE* add_NewWindowRequested)(void* self, void* handler, EventToken* token);
    Unused slots_45_54[10];
    // Adding the handler is not enough: the event is raised only for requests that match a filter
    // set with AddWebResourceRequestedFilter.
    HRESULT(STDMETHODCALLTYPE* add_WebResourceRequested)(void* self, void* handler, EventToken* token);
    Unused remove_WebResourceRequested;
    // The table stops at slot 57, the last one called, although the published interface goes on. A
    // table for a later version could not nest this one until the remaining slots were declared.
    HRESULT(STDMETHODCALLTYPE* AddWebResourceRequestedFilter)(void* self, LPCWSTR uri, int context);
};
static_assert(offsetof(WebViewVtbl, get_Settings) == 3 * sizeof(void*));
static_assert(offsetof(WebViewVtbl, Navigate) == 5 * sizeof(void*));
static_assert(offsetof(WebViewVtbl, add_NavigationStarting) == 7 * sizeof(void*));
static_assert(offsetof(WebViewVtbl, PostWebMessageAsJson) == 32 * sizeof(void*));
static_assert(offsetof(WebViewVtbl, add_WebMessageReceived) == 34 * sizeof(void*));
static_assert(offsetof(WebViewVtbl, add_NewWindowRequested) == 44 * sizeof(void*));
static_assert(offsetof(WebViewVtbl, add_WebResourceRequested) == 55 * sizeof(void*));
static_assert(offsetof(WebViewVtbl, AddWebResourceRequestedFilter) == 57 * sizeof(void*));

// Getters and setters alternate from slot 3: get_X at 2n+1, put_X at 2n+2.
struct SettingsVtbl
{
    UnknownSlots unknown;
    Unused get_IsScriptEnabled;
    // BOOL is a 32-bit int. Writing C++ bool here would describe a one-byte argument and no longer
    // match the published signature.
    HRESULT(STDMETHODCALLTYPE* put_IsScriptEnabled)(void* self, BOOL value);
    Unused get_IsWebMessageEnabled;
    HRESULT(STDMETHODCALLTYPE* put_IsWebMessageEnabled)(void* self, BOOL value);
    Unused get_AreDefaultScriptDialogsEnabled;
    Unused put_AreDefaultScriptDialogsEnabled;
    Unused get_IsStatusBarEnabled;
    HRESULT(STDMETHODCALLTYPE* put_IsStatusBarEnabled)(void* self, BOOL value);
    Unused get_AreDevToolsEnabled;
    HRESULT(STDMETHODCALLTYPE* put_AreDevToolsEnabled)(void* self, BOOL value);
    Unused get_AreDefaultContextMenusEnabled;
    HRESULT(STDMETHODCALLTYPE* put_AreDefaultContextMenusEnabled)(void* self, BOOL value);
    Unused get_AreHostObjectsAllowed;
    HRESULT(STDMETHODCALLTYPE* put_AreHostObjectsAllowed)(void* self, BOOL value);
    Unused get_IsZoomControlEnabled;
    HRESULT(STDMETHODCALLTYPE* put_IsZoomControlEnabled)(void* self, BOOL value);
    Unused get_IsBuiltInErrorPageEnabled;
    Unused put_IsBuiltInErrorPageEnabled;
};
static_assert(offsetof(SettingsVtbl, put_IsScriptEnabled) == 4 * sizeof(void*));
static_assert(offsetof(SettingsVtbl, put_IsWebMessageEnabled) == 6 * sizeof(void*));
static_assert(offsetof(SettingsVtbl, put_IsStatusBarEnabled) == 10 * sizeof(void*));
static_assert(offsetof(SettingsVtbl, put_AreDevToolsEnabled) == 12 * sizeof(void*));
static_assert(offsetof(SettingsVtbl, put_AreDefaultContextMenusEnabled) == 14 * sizeof(void*));
static_assert(offsetof(SettingsVtbl, put_AreHostObjectsAllowed) == 16 * sizeof(void*));
static_assert(offsetof(SettingsVtbl, put_IsZoomControlEnabled) == 18 * sizeof(void*));
// Checks the full length: 3 IUnknown slots plus 9 getter and setter pairs make 21. The offset
// asserts above end at slot 18 and would not notice a change in the last pair, which would shift
// Settings3Vtbl.
static_assert(sizeof(SettingsVtbl) == 21 * sizeof(void*));

struct Settings3Vtbl
{
    SettingsVtbl settings;
    // The second settings version adds one pair, slots 21 and 22, kept only as filler so that the
    // accelerator-key pair lands on 23 and 24.
    Unused settings2_slots_21_22[2];
    Unused get_AreBrowserAcceleratorKeysEnabled;
    HRESULT(STDMETHODCALLTYPE* put_AreBrowserAcceleratorKeysEnabled)(void* self, BOOL value);
};
static_assert(offsetof(Settings3Vtbl, put_AreBrowserAcceleratorKeysEnabled) == 24 * sizeof(void*));

// Continues after the 25 slots of Settings3Vtbl: password autosave takes 25 and 26, general
// autofill 27 and 28.
struct Settings4Vtbl
{
    Settings3Vtbl settings3;
    Unused get_IsPasswordAutosaveEnabled;
    Unused put_IsPasswordAutosaveEnabled;
    Unused get_IsGeneralAutofillEnabled;
    HRESULT(STDMETHODCALLTYPE* put_IsGeneralAutofillEnabled)(void* self, BOOL value);
};
static_assert(offsetof(Settings4Vtbl, put_IsGeneralAutofillEnabled) == 28 * sizeof(void*));

struct WebResourceRequestedEventArgsVtbl
{
    UnknownSlots unknown;
    HRESULT(STDMETHODCALLTYPE* get_Request)(void* self, ICoreWebView2WebResourceRequest** request);
    Unused get_Response;
    // With GetDeferral left as a placeholder, the response has to be set before the handler's
    // Invoke returns; the runtime then takes the request as answered.
    HRESULT(STDMETHODCALLTYPE* put_Response)(void* self, ICoreWebView2WebResourceResponse* response);
    Unused GetDeferral;
    Unused get_ResourceContext;
};
static_assert(offsetof(WebResourceRequestedEventArgsVtbl, get_Request) == 3 * sizeof(void*));
static_assert(offsetof(WebResourceRequestedEventArgsVtbl, put_Response) == 5 * sizeof(void*));

struct WebResourceRequestVtbl
{
    UnknownSlots unknown;
    // On success the caller owns the string and must free it; take_string in webview2.h converts
    // and frees in one step.
    HRESULT(STDMETHODCALLTYPE* get_Uri)(void* self, LPWSTR* uri);
};
static_assert(offsetof(WebResourceRequestVtbl, get_Uri) == 3 * sizeof(void*));

// No methods of its own are declared, because the host only carries the object from
// CreateWebResourceResponse to put_Response and then releases it.
struct WebResourceResponseVtbl
{
    UnknownSlots unknown;
};

struct WebMessageReceivedEventArgsVtbl
{
    UnknownSlots unknown;
    // The URI of the document that sent the message, which lets a handler tell senders apart
    // before it reads the JSON.
    HRESULT(STDMETHODCALLTYPE* get_Source)(void* self, LPWSTR* source);
    HRESULT(STDMETHODCALLTYPE* get_WebMessageAsJson)(void* self, LPWSTR* json);
    Unused TryGetWebMessageAsString;
};
static_assert(offsetof(WebMessageReceivedEventArgsVtbl, get_Source) == 3 * sizeof(void*));
static_assert(offsetof(WebMessageReceivedEventArgsVtbl, get_WebMessageAsJson) == 4 * sizeof(void*));

struct WebMessageReceivedEventArgs2Vtbl
{
    WebMessageReceivedEventArgsVtbl args;
    // Slot 6, right after the three methods of the first version. The event hands out the first
    // version, so this one is obtained with QueryInterface and
    // IID_ICoreWebView2WebMessageReceivedEventArgs2.
    HRESULT(STDMETHODCALLTYPE* get_AdditionalObjects)(void* self, ICoreWebView2ObjectCollectionView** objects);
};
static_assert(offsetof(WebMessageReceivedEventArgs2Vtbl, get_AdditionalObjects) == 6 * sizeof(void*));

struct ObjectCollectionViewVtbl
{
    UnknownSlots unknown;
    HRESULT(STDMETHODCALLTYPE* get_Count)(void* self, UINT32* count);
    // Indexes run from 0 to count - 1, so a count of 3 allows 0, 1 and 2. Each value comes back as
    // a referenced IUnknown; it has to be queried for IID_ICoreWebView2File before get_Path can be
    // called.
    HRESULT(STDMETHODCALLTYPE* GetValueAtIndex)(void* self, UINT32 index, IUnknown** value);
};
static_assert(offsetof(ObjectCollectionViewVtbl, get_Count) == 3 * sizeof(void*));
static_assert(offsetof(ObjectCollectionViewVtbl, GetValueAtIndex) == 4 * sizeof(void*));

struct FileVtbl
{
    UnknownSlots unknown;
    HRESULT(STDMETHODCALLTYPE* get_Path)(void* self, LPWSTR* path);
};
static_assert(offsetof(FileVtbl, get_Path) == 3 * sizeof(void*));

// {5B495469-E119-438A-9B18-7604F25F2E49}
struct NavigationStartingEventArgsVtbl
{
    UnknownSlots unknown;
    HRESULT(STDMETHODCALLTYPE* get_Uri)(void* self, LPWSTR* uri);
    Unused get_IsUserInitiated;
    Unused get_IsRedirected;
    Unused get_RequestHeaders;
    Unused get_Cancel;
    // Takes effect for the navigation this event announces, so it must be called inside the
    // handler. TRUE stops the navigation.
    HRESULT(STDMETHODCALLTYPE* put_Cancel)(void* self, BOOL cancel);
};
static_assert(offsetof(NavigationStartingEventArgsVtbl, get_Uri) == 3 * sizeof(void*));
static_assert(offsetof(NavigationStartingEventArgsVtbl, put_Cancel) == 8 * sizeof(void*));

// {34ACB11C-FC37-4418-9132-F9C21D1EAFB9}
struct NewWindowRequestedEventArgsVtbl
{
    UnknownSlots unknown;
    Unused get_Uri;
    Unused put_NewWindow;
    Unused get_NewWindow;
    // TRUE tells the runtime that the host has dealt with the request. As put_NewWindow is a
    // placeholder, that means no new window opens.
    HRESULT(STDMETHODCALLTYPE* put_Handled)(void* self, BOOL handled);
};
static_assert(offsetof(NewWindowRequestedEventArgsVtbl, put_Handled) == 6 * sizeof(void*));

// ---------------------------------------------------------------------------
// Interfaces

struct ICoreWebView2Environment : Interface<EnvironmentVtbl>
{
};
// The interface structs add nothing to Interface; they only make each pointer type distinct.
// Versions are not related by C++ inheritance, so a Controller pointer does not convert to
// Controller2 and has to go through QueryInterface.
struct ICoreWebView2Controller : Interface<ControllerVtbl>
{
};
struct ICoreWebView2Controller2 : Interface<Controller2Vtbl>
{
};
struct ICoreWebView2Controller4 : Interface<Controller4Vtbl>
{
};
struct ICoreWebView2 : Interface<WebViewVtbl>
{
};
struct ICoreWebView2Settings : Interface<SettingsVtbl>
{
};
struct ICoreWebView2Settings3 : Interface<Settings3Vtbl>
{
};
struct ICoreWebView2Settings4 : Interface<Settings4Vtbl>
{
};
struct ICoreWebView2WebResourceRequestedEventArgs : Interface<WebResourceRequestedEventArgsVtbl>
{
};
struct ICoreWebView2WebResourceRequest : Interface<WebResourceRequestVtbl>
{
};
struct ICoreWebView2WebResourceResponse : Interface<WebResourceResponseVtbl>
{
};
struct ICoreWebView2WebMessageReceivedEventArgs : Interface<WebMessageReceivedEventArgsVtbl>
{
};
struct ICoreWebView2WebMessageReceivedEventArgs2 : Interface<WebMessageReceivedEventArgs2Vtbl>
{
};
struct ICoreWebView2ObjectCollectionView : Interface<ObjectCollectionViewVtbl>
{
};
struct ICoreWebView2File : Interface<FileVtbl>
{
};
struct ICoreWebView2NavigationStartingEventArgs : Interface<NavigationStartingEventArgsVtbl>
{
};
struct ICoreWebView2NewWindowRequestedEventArgs : Interface<NewWindowRequestedEventArgsVtbl>
{
};

// The runtime's entry point in EmbeddedBrowserWebView.dll. The handler is
// an EnvironmentCompletedHandler.
using CreateEnvironmentInternal = HRESULT(STDMETHODCALLTYPE*)(bool reserved_true, int runtime_type,
                                                              PCWSTR user_data_folder, IUnknown* options,
                                                              void* handler);
// Narrow characters because GetProcAddress takes export names that way, matched case-sensitively.
// The address it returns is untyped, so this name and the CreateEnvironmentInternal signature must
// be kept in step by hand.
inline constexpr char CREATE_ENVIRONMENT_EXPORT[] = "CreateWebViewEnvironmentWithOptionsInternal";
} // namespace tidora::webview2
