// Collects the events a watcher emits, from any thread, and waits for them:
// a wait ends as soon as its condition holds.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tidora::test_support
{
struct Emitted
{
    std::string event;
    std::string payload;
};

// Long enough for any machine.
inline constexpr std::chrono::seconds PATIENCE{60};

class EventRecorder
{
  public:
    std::function<void(std::string_view, std::string)> emit()
    {
        return [this](std::string_view event, std::string payload) {
            std::lock_guard lock(mutex_);
            events_.push_back({std::string(event), std::move(payload)});
            changed_.notify_all();
        };
    }
    // Waits until the events so far satisfy `done` or the time is up; returns all.
    template <class Done> std::vector<Emitted> wait_until(Done done, std::chrono::milliseconds timeout = PATIENCE)
    {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, timeout, [&] { return done(std::as_const(events_)); });
        return events_;
    }
    // Waits until at least n events arrived or the time is up; returns all.
    std::vector<Emitted> wait_for(std::size_t n, std::chrono::milliseconds timeout = PATIENCE)
    {
        return wait_until([n](const std::vector<Emitted>& events) { return events.size() >= n; }, timeout);
    }
    std::size_t size()
    {
        std::lock_guard lock(mutex_);
        return events_.size();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Emitted> events_;
};
} // namespace tidora::test_support
