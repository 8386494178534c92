// One call from the page: its name, its payload, the window it came from and
// the responder that answers it exactly once; and the program's dispatcher
// that runs it. A responder may be answered from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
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

// The memory of a large answer, kept for the next one on the same channel:
// the page lists a big folder again after each change in it, and writing into
// memory already touched costs a fraction of a fresh block of that size. Any
// thread.
class AnswerBuffer
{
  public:
    // An empty text with the capacity given back last.
    std::string take();
    // The text of an answer that has been sent. The largest is kept, unless
    // most of it went unused (a small folder listed after a big one): then
    // it is freed rather than held.
    void give_back(std::string sent);

  private:
    std::mutex mutex_;
    std::string kept_;
};

// Answers one call exactly once; later answers are dropped. Copies share the
// once-flag. A call never answered (the process ended first) is allowed.
class Responder
{
  public:
    using Send = std::function<void(Answer)>;
    Responder() = default;
    // `buffer`: where the channel gives the memory of sent answers back.
    explicit Responder(Send send, std::shared_ptr<AnswerBuffer> buffer = nullptr);

    // An empty text to write a large answer into: the memory of an earlier
    // answer on this channel when there is one.
    std::string answer_buffer() const;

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
