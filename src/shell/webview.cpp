#include "shell/webview.h"

#include "shell/permissions.h"
#include "win32/win32.h"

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

std::variant<json, BadMessage> read_page_json(std::string_view text)
{
    const bool oversized = text.size() > MAX_MESSAGE_SIZE;
    bool too_deep = false;
    // Returning false for a container leaves its whole content out of the tree.
    json message = json::parse(
        text,
        [&](int depth, json::parse_event_t event, json&) {
            if (event != json::parse_event_t::object_start && event != json::parse_event_t::array_start)
                return true;
            if (depth >= MAX_MESSAGE_DEPTH)
            {
                too_deep = true;
                return false;
            }
            return !oversized || depth == 0;
        },
        false);
    if (message.is_discarded())
        return BadMessage{std::nullopt, "invalid message: not JSON"};
    if (!oversized && !too_deep)
        return message;
    std::optional<json> id;
    if (message.is_object())
        if (auto found = message.find("id"); found != message.end() && found->is_number())
            id = *found;
    return BadMessage{
        std::move(id),
        oversized ? text::format("invalid message: larger than {} bytes", {std::to_string(MAX_MESSAGE_SIZE)})
                  : text::format("invalid message: nested deeper than {} levels", {std::to_string(MAX_MESSAGE_DEPTH)})};
}

PageMessage parse_page_message(std::string_view text)
{
    auto message = read_page_json(text);
    if (auto* bad = std::get_if<BadMessage>(&message))
        return std::move(*bad);
    return page_message_from_json(std::move(std::get<json>(message)));
}

PageMessage page_message_from_json(json message)
{
    if (!message.is_object())
        return BadMessage{std::nullopt, "invalid message: not a JSON object"};
    auto id = message.find("id");
    if (id != message.end())
    {
        // Without a number id the sender could not match an answer anyway.
        if (!id->is_number())
            return BadMessage{std::nullopt, "invalid message: `id` is not a number"};
        auto cmd = message.find("cmd");
        if (cmd == message.end() || !cmd->is_string())
            return BadMessage{*id, "invalid message: `cmd` is not a text"};
        PageCallMessage call{*id, std::move(cmd->get_ref<std::string&>())};
        if (auto args = message.find("args"); args != message.end())
            call.args = std::move(*args); // the dispatcher rejects arguments that are not an object
        return call;
    }
    auto event = message.find("event");
    if (event != message.end() && event->is_string())
    {
        auto payload = message.find("payload");
        return PageEventMessage{std::move(event->get_ref<std::string&>()),
                                payload == message.end() ? json() : std::move(*payload)};
    }
    return BadMessage{std::nullopt, "invalid message: neither a call nor an event"};
}

std::string json_text(std::string_view text)
{
    return dump(json(std::string(text)));
}

bool is_drag_drop_type(const json& type)
{
    return type == "enter" || type == "over" || type == "drop" || type == "leave";
}

bool is_drag_drop_position(const json& position)
{
    return position.is_object() && position.value("x", json()).is_number() && position.value("y", json()).is_number();
}

std::string answer_message(const json& id, Answer answer)
{
    std::string head = "{\"id\":" + dump(id);
    if (!answer.ok)
    {
        head.append(",\"err\":").append(json_text(answer.json_or_text));
        head += '}';
        return head;
    }
    head.append(",\"ok\":");
    // The message is built in the answer's own buffer: a large answer (a
    // listing) is moved along in memory its writer already holds, not copied
    // into a fresh buffer of its size.
    std::string message = answer.json_or_text.empty() ? std::string("null") : std::move(answer.json_or_text);
    message.insert(0, head);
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
    call.responder = Responder(
        [id = std::move(message.id), send = std::move(send), buffer = answer_buffer_](Answer answer) {
            std::string sent = answer_message(id, std::move(answer));
            if (send)
                send(sent);
            buffer->give_back(std::move(sent));
        },
        answer_buffer_);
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
    Status allowed = permissions ? permissions->check(call.name, PageCaller{call.window_label, true})
                                 : fail(text::format(NOT_ALLOWED_BY_ACL, {call.name}));
    if (!allowed)
    {
        call.responder.reject(allowed.error());
        return;
    }
    try
    {
        run_operation(call);
    }
    catch (...)
    {
        // The shell's operations have no phrase of their own: the system's
        // words alone, never an exception's English text.
        call.responder.reject(win32::current_exception_text());
    }
}
} // namespace tidora::shell
