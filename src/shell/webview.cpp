/*
 * Turns page text into typed messages, builds the answer and event texts that go back, and hands
 * calls to the code that serves them. A host parses incoming text first, then gives a call to the
 * router, which binds the message id and the host's send function into a responder. The router
 * checks the sender's origin, then sends unprefixed names straight to the program's commands,
 * while prefixed shell operations must also pass the permission check. Results and refusals leave
 * through that responder, so they share one answer format.
 */
#include "shell/webview.h"

#include <exception>

#include "shell/permissions.h"

namespace tidora::shell
{
namespace
{
using nlohmann::json;

// The replace handler matters: by default the JSON library throws on invalid UTF-8 while dumping.
std::string dump(const json& value)
{
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}
} // namespace

PageMessage parse_page_message(std::string_view text)
{
    // With exceptions off, broken text yields a discarded value instead of a throw.
    json message = json::parse(text, nullptr, false);
    if (message.is_discarded())
        return BadMessage{std::nullopt, "invalid message: not JSON"};
    return page_message_from_json(message);
}

PageMessage page_message_from_json(const json& message)
{
    if (!message.is_object())
        return BadMessage{std::nullopt, "invalid message: not a JSON object"};
    auto id = message.find("id");
    // An `id` alone decides that this is a call: {"id": 1, "event": "x"} is a bad call, not an
    // event.
    if (id != message.end())
    {
        // Without a number id the sender could not match an answer anyway.
        if (!id->is_number())
            return BadMessage{std::nullopt, "invalid message: `id` is not a number"};
        auto cmd = message.find("cmd");
        if (cmd == message.end() || !cmd->is_string())
            return BadMessage{*id, "invalid message: `cmd` is not a text"};
        PageCallMessage call{*id, cmd->get<std::string>()};
        if (auto args = message.find("args"); args != message.end())
            call.args = *args; // the dispatcher rejects arguments that are not an object
        return call;
    }
    auto event = message.find("event");
    if (event != message.end() && event->is_string())
    {
        auto payload = message.find("payload");
        return PageEventMessage{event->get<std::string>(), payload == message.end() ? json() : *payload};
    }
    return BadMessage{std::nullopt, "invalid message: neither a call nor an event"};
}

std::string json_text(std::string_view text)
{
    return dump(json(std::string(text)));
}

// The ok value is spliced in unparsed, so it must already be valid JSON: id 7 with an empty value
// gives {"id":7,"ok":null}.
std::string answer_message(const json& id, const Answer& answer)
{
    std::string message = "{\"id\":" + dump(id);
    if (answer.ok)
        message.append(",\"ok\":").append(answer.json_or_text.empty() ? "null" : answer.json_or_text);
    else
        message.append(",\"err\":").append(json_text(answer.json_or_text));
    message += '}';
    return message;
}

std::string event_message(std::string_view event, std::string_view payload_json)
{
    std::string message = "{\"event\":" + json_text(event) + ",\"payload\":";
    message.append(payload_json.empty() ? "null" : payload_json);
    message += '}';
    return message;
}

PageRouter::PageRouter(AppHandle app, FolderPicker picker, bool page_in_window)
    : app_(std::move(app)), picker_(std::move(picker)), page_in_window_(page_in_window)
{
}

void PageRouter::route(PageCallMessage message, const MessageSource& source, Send send)
{
    Call call;
    call.name = std::move(message.cmd);
    call.payload = std::move(message.args);
    call.window_label = source.window_label;
    // The responder owns the id and `send`, so an answer may come after route has returned.
    call.responder = Responder([id = std::move(message.id), send = std::move(send)](Answer answer) {
        if (send)
            send(answer_message(id, answer));
    });
    if (!source.app_origin)
    {
        call.responder.reject(text::format(NOT_ALLOWED_BY_ACL, {call.name}));
        return;
    }
    if (!call.name.starts_with(PAGE_OPERATION_PREFIX))
    {
        app_.invoke(call);
        return;
    }
    const auto& permissions = app_.manifest().permissions;
    // A manifest without permissions refuses every shell operation.
    Status allowed = permissions ? permissions->check(call.name, PageCaller{call.window_label, true})
                                 : fail(text::format(NOT_ALLOWED_BY_ACL, {call.name}));
    if (!allowed)
    {
        call.responder.reject(allowed.error());
        return;
    }
    // An exception becomes an error answer, so it does not reach the host.
    try
    {
        run_operation(call);
    }
    catch (const std::exception& e)
    {
        call.responder.reject(e.what());
    }
}
} // namespace tidora::shell
