// The stand-in WebView2 runtime (stand_in_internal.h): what it records of the
// loader's call, its exports for in-process tests, and the files through which
// a test drives a whole program that loads it.
#pragma once

#include <windows.h>

namespace tidora::stand_in
{
struct Recorded
{
    int calls;
    bool reserved;
    int runtime_type;
    bool options_null;
    wchar_t user_data[MAX_PATH];
};

// Exports:
//   stand_in_configure(HRESULT call, HRESULT completion): the next environment
//     creations return `call`; when that succeeds they complete, from the
//     message loop, with `completion` (a failure: no environment).
//   stand_in_recorded() -> const Recorded*
//   stand_in_live_objects() -> LONG: objects of ours not yet released
//   stand_in_refusals() -> LONG: calls refused for their apartment or thread

// Files beside the DLL, for a program that loads it through the registry:
// a session script the test writes (a JSON array of steps the page takes
// once loaded), the log the stand-in appends to (one JSON object per line)
// and the bodies of the responses it was served (body-<n>.bin).
inline constexpr wchar_t SESSION_FILE[] = L"stand-in-session.json";
inline constexpr wchar_t LOG_FILE[] = L"stand-in-log.jsonl";
} // namespace tidora::stand_in
