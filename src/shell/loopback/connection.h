// One accepted socket of the loopback host: its deadlines, its limits and its
// queue of frames to send, apart from what the host makes of the requests.
#pragma once

#include <winsock2.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "shell/loopback/host.h"

namespace tidora::shell::loopback
{
// One accepted socket, served by a thread of its own from its request heads
// to the end of its WebSocket, if it becomes one. The socket is non-blocking:
// the thread waits on the socket's network events, on a wake-up from the
// main thread (frames to send, calls handled) and on its deadlines, so no
// peer can hold it for ever.
class Connection : public std::enable_shared_from_this<Connection>
{
  public:
    Connection(UniqueSocket socket, const LoopbackLimits& limits) : socket_(std::move(socket)), limits_(limits)
    {
    }

    // False when the events cannot be had; the connection is then dropped.
    bool open()
    {
        network_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        wake_.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
        return network_ && wake_ && WSAEventSelect(socket_.get(), network_.get(), FD_READ | FD_WRITE | FD_CLOSE) == 0;
    }

    bool local_tool() const noexcept
    {
        return local_tool_;
    }
    bool backdrop() const noexcept
    {
        return backdrop_;
    }
    void set_kind(bool local_tool, bool backdrop) noexcept
    {
        local_tool_ = local_tool;
        backdrop_ = backdrop;
    }

    // Any thread; frames go out in the order queued. Nothing after the last
    // one. When more than the limit waits for a peer that does not read, the
    // waiting frames are dropped and the socket closes with 1008.
    void send_text(std::string_view text)
    {
        send_frame(ws::encode_frame(ws::Opcode::text, text), false);
    }
    void send_frame(std::string frame, bool last)
    {
        {
            std::lock_guard lock(mutex_);
            if (finished_)
                return;
            if (unsent_ > limits_.max_unsent)
            {
                overflowed_ = true;
                outgoing_.clear();
                unsent_ = 0;
                frame = ws::encode_close(ws::CLOSE_POLICY, "too much unread data");
                last = true;
            }
            unsent_ += frame.size();
            outgoing_.push_back(std::move(frame));
            finished_ = last;
        }
        SetEvent(wake_.get());
    }
    // Closed for what it left unread: its calls still waiting need not run.
    bool overflowed() const noexcept
    {
        return overflowed_;
    }

    // Main thread: a call read from this socket was handled.
    void call_posted(std::size_t bytes) noexcept
    {
        unhandled_ += bytes;
    }
    void call_handled(std::size_t bytes) noexcept
    {
        unhandled_ -= bytes;
        SetEvent(wake_.get());
    }

    // The connection's own thread from here on.

    enum class Got
    {
        data,
        end,     // the peer closed, or the socket failed
        timeout, // the deadline passed
    };

    // Some bytes into `buffer`, waiting at most until `deadline`.
    Got receive(std::string& buffer, Clock::time_point deadline)
    {
        char chunk[16384];
        for (;;)
        {
            int got = recv(socket_.get(), chunk, sizeof chunk, 0);
            if (got > 0)
            {
                buffer.append(chunk, static_cast<std::size_t>(got));
                return Got::data;
            }
            if (got == 0 || WSAGetLastError() != WSAEWOULDBLOCK)
                return Got::end;
            if (!wait_until(deadline))
                return Got::timeout;
        }
    }

    // All of `bytes`, each wait for the peer to read at most the send deadline.
    bool send_all(std::string_view bytes)
    {
        while (!bytes.empty())
        {
            int sent =
                send(socket_.get(), bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20)), 0);
            if (sent > 0)
            {
                bytes.remove_prefix(static_cast<std::size_t>(sent));
                continue;
            }
            if (WSAGetLastError() != WSAEWOULDBLOCK || !wait_until(Clock::now() + limits_.send_deadline))
                return false;
        }
        return true;
    }

    // The WebSocket: reads messages for `on_message` and writes the queued
    // frames, until either side closes.
    template <class OnMessage> void run_websocket(std::string already_read, OnMessage on_message)
    {
        ws::FrameReader reader(MAX_MESSAGE_SIZE);
        reader.feed(already_read);
        std::string current; // the frame being written
        std::size_t written = 0;
        bool current_last = false;
        bool reading = true;
        std::optional<Clock::time_point> stalled_since;
        std::optional<Clock::time_point> drain_until; // the last frame is out: wait for the peer to close
        for (;;)
        {
            if (written == current.size() && !drain_until)
            {
                std::lock_guard lock(mutex_);
                if (!outgoing_.empty())
                {
                    current = std::move(outgoing_.front());
                    outgoing_.pop_front();
                    unsent_ -= current.size();
                    written = 0;
                    current_last = finished_ && outgoing_.empty();
                }
            }
            while (written < current.size())
            {
                int sent = send(socket_.get(), current.data() + written,
                                static_cast<int>(std::min<std::size_t>(current.size() - written, 1 << 20)), 0);
                if (sent <= 0)
                {
                    if (WSAGetLastError() != WSAEWOULDBLOCK)
                        return;
                    break;
                }
                written += static_cast<std::size_t>(sent);
                stalled_since.reset();
            }
            if (written < current.size())
            {
                if (!stalled_since)
                    stalled_since = Clock::now();
            }
            else if (current_last && !drain_until)
            {
                // The peer reads the last frame before it sees the end, so
                // that frame is not lost to a reset.
                shutdown(socket_.get(), SD_SEND);
                drain_until = Clock::now() + limits_.head_deadline;
                reading = true;
            }
            else if (!current.empty())
            {
                current.clear();
                written = 0;
                continue; // the next frame, if any
            }

            bool paused = unhandled_ > MAX_UNHANDLED;
            if (!paused)
            {
                std::string bytes;
                int got = recv_some(bytes);
                if (got == 0)
                    return; // the peer closed, or the socket failed
                if (got > 0)
                {
                    if (reading && !drain_until)
                    {
                        reader.feed(bytes);
                        reading = deliver(reader, on_message);
                    }
                    continue;
                }
            }
            Clock::time_point deadline = Clock::time_point::max();
            if (stalled_since)
                deadline = *stalled_since + limits_.send_deadline;
            if (drain_until)
                deadline = std::min(deadline, *drain_until);
            if (!wait_until(deadline))
                return;
        }
    }

    // Main thread or own thread: no more frames, and the thread lets go.
    void finish()
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
        outgoing_.clear();
        unsent_ = 0;
    }

  private:
    // > 0 bytes read, 0 at the end, < 0 when none are there yet.
    int recv_some(std::string& bytes)
    {
        char chunk[16384];
        int got = recv(socket_.get(), chunk, sizeof chunk, 0);
        if (got > 0)
            bytes.assign(chunk, static_cast<std::size_t>(got));
        else if (got < 0 && WSAGetLastError() != WSAEWOULDBLOCK)
            got = 0;
        return got;
    }

    // Hands each whole message on; false once the reading side is done.
    template <class OnMessage> bool deliver(ws::FrameReader& reader, OnMessage& on_message)
    {
        while (auto message = reader.next())
            if (!on_message(*this, std::move(*message)))
                return false;
        if (const auto& error = reader.error())
        {
            send_frame(ws::encode_close(error->close_code, error->reason), true);
            return false;
        }
        return true;
    }

    // Until the socket or the wake-up is signalled (true) or the deadline passes.
    bool wait_until(Clock::time_point deadline)
    {
        DWORD timeout = INFINITE;
        if (deadline != Clock::time_point::max())
        {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                return false;
            timeout = static_cast<DWORD>(std::min<long long>(left, INFINITE - 1));
        }
        const HANDLE handles[] = {network_.get(), wake_.get()};
        DWORD woke = WaitForMultipleObjects(2, handles, FALSE, timeout);
        if (woke == WAIT_OBJECT_0)
        {
            WSANETWORKEVENTS events;
            WSAEnumNetworkEvents(socket_.get(), network_.get(), &events); // resets the event
        }
        return woke == WAIT_OBJECT_0 || woke == WAIT_OBJECT_0 + 1;
    }

    UniqueSocket socket_;
    const LoopbackLimits limits_;
    win32::UniqueHandle network_; // the socket's events; manual reset
    win32::UniqueHandle wake_;
    bool local_tool_ = false;
    bool backdrop_ = false;
    mutable std::mutex mutex_;
    std::deque<std::string> outgoing_;
    std::size_t unsent_ = 0; // bytes in outgoing_
    bool finished_ = false;
    std::atomic<std::size_t> unhandled_{0};
    std::atomic<bool> overflowed_{false};
};
} // namespace tidora::shell::loopback
