#include "shell/call.h"

#include <atomic>

namespace tidora::shell
{
struct Responder::Shared
{
    Send send;
    std::atomic<bool> answered{false};
};

Responder::Responder(Send send) : shared_(std::make_shared<Shared>())
{
    shared_->send = std::move(send);
}

void Responder::resolve(std::string json) const
{
    if (shared_ && !shared_->answered.exchange(true) && shared_->send)
        shared_->send(Answer{true, std::move(json)});
}

void Responder::reject(std::string text) const
{
    if (shared_ && !shared_->answered.exchange(true) && shared_->send)
        shared_->send(Answer{false, std::move(text)});
}

bool Responder::answered() const noexcept
{
    return shared_ && shared_->answered.load();
}
} // namespace tidora::shell
