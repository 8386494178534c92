// One call from the page: its name, its payload, the window it came from and
// the responder that answers it exactly once; and the program's dispatcher
// that runs it. A responder may be answered from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/app_manifest.h"

namespace tidora::shell
{
class AppHandle;

// One answer: a JSON text that resolves the page's call (compact, written by
// the program's own writers so the byte layout is theirs), or an error text
// that rejects it.
struct Answer
{
    bool ok = false;
    std::string json_or_text;
};

// Answers one call exactly once; later answers are dropped. Copies share the
// once-flag. A call never answered (the process ended first) is allowed.
class Responder
{
  public:
    using Send = std::function<void(Answer)>;
    Responder() = default;
    explicit Responder(Send send);

    // `json` is one JSON value as compact text ("null", "true", "{...}").
    void resolve(std::string json) const;
    void resolve_null() const
    {
        resolve("null");
    }
    void reject(std::string text) const;
    bool answered() const noexcept;

  private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

// The call body: a JSON value (normally the argument object) or raw bytes.
using CallPayload = std::variant<nlohmann::json, std::vector<std::uint8_t>>;

struct Call
{
    std::string name;
    CallPayload payload = nlohmann::json::object();
    std::string window_label = std::string(MAIN_WINDOW);
    Responder responder;
};

// The program's dispatcher: runs the named command and answers (true), or
// leaves the call unanswered (false); the shell then rejects it with
// "Command {} not found".
using InvokeHandler = std::function<bool(Call& call, AppHandle& app)>;

inline constexpr std::string_view COMMAND_NOT_FOUND = "Command {} not found";
} // namespace tidora::shell
