// A WebSocket of the loopback host: its calls handed to the main thread in
// order, their answers and the events queued back, and the test seams a
// local tool may use.
#include "shell/loopback/connection.h"
#include "shell/loopback/host.h"

namespace tidora::shell::loopback
{
// The message is encoded once and queued to each registered connection while connections_mutex_ is
// held, so none can be added or erased during the loop. Backdrop connections are skipped.
void LoopbackHost::deliver_event(std::string_view event, std::string_view payload_json)
{
    std::string message = event_message(event, payload_json);
    std::lock_guard lock(connections_mutex_);
    for (const auto& connection : connections_)
        if (!connection->backdrop())
            connection->send_text(message);
}

void LoopbackHost::run_websocket(const std::shared_ptr<Connection>& connection, std::string already_read)
{
    {
        // Registering and queueing the current tint share one lock, so nobody holding the mutex
        // finds a backdrop connection registered without its first tint.
        std::lock_guard lock(connections_mutex_);
        connections_.insert(connection);
        if (connection->backdrop() && backdrop_)
            connection->send_text(event_message(BACKDROP_EVENT, json_text(tint_css(*backdrop_))));
    }
    // A posted task may run after the host is gone, so it holds the host weakly but shares
    // ownership of the connection.
    std::weak_ptr<LoopbackHost> weak = weak_from_this();
    // The handler returns false only after sending a closing frame, or trying to; in the other
    // cases it returns true and reading goes on.
    connection->run_websocket(std::move(already_read), [&](Connection& self, ws::Message message) {
        switch (message.opcode)
        {
        case ws::Opcode::text: {
            // Taken before the payload is moved into the task, because call_posted and
            // call_handled must be given the same number.
            const std::size_t size = message.payload.size();
            // This comes before post: the main thread could run the task, and its call_handled,
            // before post returns.
            self.call_posted(size);
            if (!app_.post([weak, connection, size, text = std::move(message.payload)] {
                    if (auto host = weak.lock(); host && !connection->overflowed())
                        host->handle_text(connection, text);
                    // Reached even when the host is gone or the connection has overflowed, so that
                    // every posted size is given back.
                    connection->call_handled(size);
                }))
            {
                // A refused task never runs, so its size is given back here.
                self.call_handled(size);
                self.send_frame(ws::encode_close(ws::CLOSE_NORMAL, "the application has ended"), true);
                return false;
            }
            return true;
        }
        case ws::Opcode::binary:
            self.send_frame(ws::encode_close(ws::CLOSE_UNSUPPORTED, "text messages only"), true);
            return false;
        case ws::Opcode::ping:
            self.send_frame(ws::encode_frame(ws::Opcode::pong, message.payload), false);
            return true;
        // A close without a code is echoed with an empty payload.
        case ws::Opcode::close:
            // Echo the client's code, as the closing handshake asks.
            self.send_frame(ws::encode_frame(ws::Opcode::close, message.payload.substr(0, 2)), true);
            return false;
        default:
            return true; // pong
        }
    });
    std::lock_guard lock(connections_mutex_);
    connections_.erase(connection);
}

// Runs on the main thread, as a task posted by run_websocket.
void LoopbackHost::handle_text(const std::shared_ptr<Connection>& connection, const std::string& text)
{
    auto parsed = read_page_json(text);
    auto* tree = std::get_if<json>(&parsed);
    // A connection that sent an Origin gets no seam: its "test" message goes on as an ordinary
    // page message.
    if (tree && connection->local_tool() && tree->is_object() && tree->contains("test"))
        return handle_test_seam(connection, *tree);
    PageMessage message = tree ? page_message_from_json(std::move(*tree)) : PageMessage(std::get<BadMessage>(parsed));
    if (auto* call = std::get_if<PageCallMessage>(&message))
    {
        // The page's socket passed the Origin check; a tool's sends no Origin.
        MessageSource source{std::string(MAIN_WINDOW), true};
        // The answer may come after the client has left; it is then dropped rather than keeping
        // the connection alive.
        std::weak_ptr<Connection> weak = connection;
        router_->route(std::move(*call), source, [weak](const std::string& answer) {
            if (auto c = weak.lock())
                c->send_text(answer);
        });
    }
    else if (auto* bad = std::get_if<BadMessage>(&message); bad && bad->id)
    {
        // Bad input without an id gets no reply, since the client could not match one to a call.
        connection->send_text(answer_message(*bad->id, Answer{false, bad->text}));
    }
    // Events from clients: the page here has nothing to report.
}

void LoopbackHost::handle_test_seam(const std::shared_ptr<Connection>& connection, const json& message)
{
    const json& test = message["test"];
    std::optional<std::string> error;
    if (test == "pick_folder")
    {
        // The outer optional says that an answer is waiting, the inner one whether it holds a
        // path. A null answer thus sets the outer and leaves the inner empty. The picker callback
        // in attach uses the answer once; a second pick_folder before that replaces the first.
        auto answer = message.find("answer");
        if (answer != message.end() && answer->is_string())
            next_picker_answer_ = std::optional<std::string>(answer->get<std::string>());
        else if (answer != message.end() && answer->is_null())
            next_picker_answer_ = std::optional<std::string>();
        else
            error = "pick_folder: `answer` must be a text or null";
    }
    else if (test == "drag_drop")
    {
        // Missing members get defaults: {"test": "drag_drop", "type": "over"} is emitted with
        // paths [] and position {0, 0}. A missing type becomes null and is left to the type check
        // below.
        json payload = {{"type", message.value("type", json())},
                        {"paths", message.value("paths", json::array())},
                        {"position", message.value("position", json{{"x", 0}, {"y", 0}})}};
        const json& type = payload["type"];
        // Once false, paths_ok stays false, so a value that is no array fails whatever the loop
        // finds in it.
        bool paths_ok = payload["paths"].is_array();
        for (const json& path : payload["paths"])
            paths_ok = paths_ok && path.is_string();
        if (!is_drag_drop_type(type))
            error = "drag_drop: `type` must be enter, over, drop or leave";
        else if (!paths_ok || !is_drag_drop_position(payload["position"]))
            error = "drag_drop: `paths` must be texts and `position` {x, y}";
        else if (Status emitted = app_.emit(DRAG_DROP_EVENT, payload.dump()); !emitted)
            error = emitted.error();
    }
    else
    {
        error = "unknown test seam";
    }
    // Without a numeric id the seam still takes effect, but neither success nor error is reported.
    auto id = message.find("id");
    if (id != message.end() && id->is_number())
        connection->send_text(answer_message(*id, error ? Answer{false, *error} : Answer{true, "null"}));
}
} // namespace tidora::shell::loopback
