#pragma once
// The loopback host's event sockets, fed by one sink: every event and channel message is
// stored once, in emission order, and each socket keeps its place in that one sequence. A
// message is released when every socket has taken it, so what all sockets together hold is
// what the socket furthest behind still owes; a socket further behind than the bounds is
// dropped (the slowest first, as the slowest reaches them first).
//
// A socket may name its stream with a resume key. When it ends, its place is kept for the
// resume window (still within the bounds), and a socket that comes back with the same key and
// the number of messages it has received goes on from there: a page whose socket dropped
// misses nothing. Messages already written to such a socket are held a little longer (they
// may still have been in the connection's buffers when it broke), up to kResumeTailBytes.
// A key the hub no longer knows (past the window, or dropped for lagging) starts a new stream
// at the current end; the count the socket came with is where that stream's count begins, so
// the page, which counts on across sockets, resumes it rightly on its next drop.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "shell/app.hpp"
#include "shell/channel.hpp"

namespace orlo::shell::loopback {

using Message = std::shared_ptr<const std::string>;

// One event socket as the hub sees it. Both hooks are called under the hub's lock (and the
// emission lock): they may only post work.
class EventOutlet {
 public:
  virtual ~EventOutlet() = default;
  // Messages are waiting and no write is running: take them with EventHub::next_batch.
  virtual void wake() = 0;
  // The socket fell too far behind and was removed from the hub: close it.
  virtual void drop() = 0;
};

inline constexpr std::size_t kResumeTailBytes = 4 * 1024 * 1024;

struct EventBounds {
  std::size_t max_messages = 250000;  // messages waiting for one socket
  // Bytes waiting for one socket, which also bounds the bytes held for all of them. A single
  // message waiting alone is never "behind", whatever its size.
  std::size_t max_bytes = 32ull * 1024 * 1024;
  std::chrono::milliseconds resume_window{30'000};
};

// The stream a socket goes on with: none (empty key), or the messages of the stream named
// `key` after the first `received`.
struct Resume {
  std::string key;
  std::uint64_t received = 0;
};

class EventHub : public EventSink, public ChannelSink {
 public:
  explicit EventHub(EventBounds bounds) : bounds_(bounds) {}

  void deliver(const std::string& text) override;
  void deliver_channel(const std::string& text) override { deliver(text); }

  // The outlet receives every message delivered from now on, or the rest of the stream it
  // resumes (whose earlier outlet, if still there, is dropped); it is woken only once opened.
  void add(std::shared_ptr<EventOutlet> outlet, const Resume& resume = {});
  void open(const EventOutlet* outlet);
  void remove(const EventOutlet* outlet);
  // The outlet's next messages, up to about `max_bytes` (always one at least), taken under one
  // lock; the previous batch counts as written. Only the first of a batch leaves the backlog at
  // once, the rest when the next batch is taken, so the bounds see what is still unwritten.
  // False, with `out` empty, when it has taken everything (it is woken again when
  // the next message comes) or was removed.
  bool next_batch(const EventOutlet* outlet, std::vector<Message>& out, std::size_t max_bytes);

 private:
  struct Stored {
    Message text;
    std::uint64_t start;  // bytes delivered before this message
  };
  using Clock = std::chrono::steady_clock;
  struct Entry {
    std::shared_ptr<EventOutlet> outlet;  // null while a resumable stream waits for its socket
    std::uint64_t next_seq;               // the next message to take
    bool open = false;
    bool writing = false;
    std::uint64_t lent = 0;            // messages of the last batch still counted as waiting
    std::string key;                   // the resume key; empty: the entry ends with its socket
    std::uint64_t stream_start = 0;    // the sequence number of the stream's first message
    std::uint64_t counted_before = 0;  // messages the socket had counted before the stream began
    std::uint64_t keep_from = 0;       // resumable: the oldest written message still held
    Clock::time_point left{};          // when the socket of a waiting stream ended
    bool gone = false;                 // to be erased
  };

  Entry* find_locked(const EventOutlet* outlet);
  void expire_locked(Clock::time_point now);
  std::uint64_t start_of_locked(std::uint64_t seq) const;
  std::uint64_t hold_from_locked(Entry& e) const;
  void release_taken_locked();

  const EventBounds bounds_;
  mutable std::mutex mu_;
  std::deque<Stored> log_;             // guarded by mu_: messages from first_seq_ on
  std::uint64_t first_seq_ = 0;        // guarded by mu_
  std::uint64_t delivered_bytes_ = 0;  // guarded by mu_
  std::vector<Entry> entries_;         // guarded by mu_
  std::atomic<std::size_t> count_{0};  // entries_.size(), read without the lock
};

}  // namespace orlo::shell::loopback
