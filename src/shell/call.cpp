/*
 * Keeps one reusable block of memory per channel and lets a call be answered once. Copies of a
 * responder point at one shared state holding the send function, the buffer and the answered flag,
 * so whichever copy answers first wins.
 */
#include "shell/call.h"

#include <atomic>
#include <utility>

namespace tidora::shell
{
std::string AnswerBuffer::take()
{
    std::lock_guard lock(mutex_);
    // Leaves an empty string behind, so a second taker before the next give-back starts with fresh
    // memory; clear() then drops the text but keeps the capacity.
    std::string buffer = std::exchange(kept_, std::string());
    buffer.clear();
    return buffer;
}

void AnswerBuffer::give_back(std::string sent)
{
    // 200 bytes in a capacity of 1000 are below 250, so that block is freed.
    if (sent.size() < sent.capacity() / 4)
        return;
    std::lock_guard lock(mutex_);
    if (sent.capacity() > kept_.capacity())
        kept_ = std::move(sent);
}

struct Responder::Shared
{
    Send send;
    std::shared_ptr<AnswerBuffer> buffer;
    std::atomic<bool> answered{false};
};

Responder::Responder(Send send, std::shared_ptr<AnswerBuffer> buffer) : shared_(std::make_shared<Shared>())
{
    shared_->send = std::move(send);
    shared_->buffer = std::move(buffer);
}

std::string Responder::answer_buffer() const
{
    return shared_ && shared_->buffer ? shared_->buffer->take() : std::string();
}

void Responder::resolve(std::string json) const
{
    // The exchange is atomic: of two threads answering together, one sees false and sends.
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
