/*
 * Passes event texts to several sockets through one shared log of numbered messages, in which each
 * entry holds a position instead of a queue of its own. deliver appends and wakes open outlets
 * that are idle; next_batch then hands out messages until it returns false, and the writing flag
 * prevents a second wake in between. An entry with a key outlives its socket for a while, so that
 * add can attach a new one to the same stream. The log and the entries are guarded by mu_.
 */
#include "shell/loopback/event_hub.hpp"

#include <algorithm>

namespace orlo::shell::loopback {

void EventHub::deliver(const std::string& text) {
  // count_ includes keyed entries whose socket is away, so their messages are still logged.
  if (count_.load() == 0) return;  // no socket: not even a copy
  auto message = std::make_shared<const std::string>(text);
  std::vector<std::shared_ptr<EventOutlet>> dropped;
  {
    std::lock_guard lk(mu_);
    expire_locked(Clock::now());
    if (entries_.empty()) return;
    log_.push_back({std::move(message), delivered_bytes_});
    delivered_bytes_ += log_.back().text->size();
    const std::uint64_t end_seq = first_seq_ + log_.size();
    for (auto& e : entries_) {
      const std::uint64_t waiting = end_seq - e.next_seq;
      const std::uint64_t waiting_bytes = delivered_bytes_ - start_of_locked(e.next_seq);
      // One waiting message may exceed max_bytes on its own. With a limit of 100, a lone message
      // of 500 bytes stays, but a second one of 10 makes 510 and drops the entry. Its key goes
      // too, so a later add with that key starts at the log's end.
      if (waiting > bounds_.max_messages || (waiting > 1 && waiting_bytes > bounds_.max_bytes)) {
        if (e.outlet) dropped.push_back(std::move(e.outlet));
        e.gone = true;
        continue;
      }
      if (e.outlet && e.open && !e.writing) {
        e.writing = true;
        e.outlet->wake();
      }
    }
    if (std::erase_if(entries_, [](const Entry& e) { return e.gone; }) > 0) {
      count_ = entries_.size();
      release_taken_locked();
      for (auto& o : dropped) o->drop();
    }
  }
}

void EventHub::add(std::shared_ptr<EventOutlet> outlet, const Resume& resume) {
  std::shared_ptr<EventOutlet> replaced;  // released after the lock
  std::lock_guard lk(mu_);
  expire_locked(Clock::now());
  const std::uint64_t end_seq = first_seq_ + log_.size();
  auto it = resume.key.empty() ? entries_.end()
                               : std::find_if(entries_.begin(), entries_.end(),
                                              [&](const Entry& e) { return e.key == resume.key; });
  if (it == entries_.end()) {
    entries_.push_back({std::move(outlet), end_seq});
    entries_.back().key = resume.key;
    entries_.back().stream_start = end_seq;
    // The socket may already have counted messages of a stream no longer known here; they are
    // subtracted when it resumes.
    entries_.back().counted_before = resume.received;
    entries_.back().keep_from = end_seq;
    count_ = entries_.size();
    return;
  }
  // Goes on after what the socket says it received of this stream, as far as that is still held.
  const std::uint64_t of_stream = resume.received - std::min(resume.received, it->counted_before);
  // Say stream_start is 100, counted_before 0 and received 5: asked is 105. If the log now begins
  // at 108, next_seq becomes 108 and stream_start 103, so a later count of 7 names 110. A count
  // past the log's end is cut to it.
  const std::uint64_t asked = it->stream_start + std::min(of_stream, end_seq - it->stream_start);
  if (it->outlet) {
    replaced = std::move(it->outlet);
    replaced->drop();
  }
  it->outlet = std::move(outlet);
  it->next_seq = std::max(asked, first_seq_);
  // Messages no longer held are skipped; the stream's count moves past them too, so the socket's
  // next count still names the place it reached.
  it->stream_start += it->next_seq - asked;
  it->keep_from = std::min(it->keep_from, it->next_seq);
  it->open = false;
  it->writing = false;
  it->lent = 0;
  release_taken_locked();
}

void EventHub::open(const EventOutlet* outlet) {
  std::lock_guard lk(mu_);
  Entry* e = find_locked(outlet);
  if (!e) return;
  e->open = true;
  if (!e->writing && e->next_seq < first_seq_ + log_.size()) {
    e->writing = true;
    e->outlet->wake();
  }
}

void EventHub::remove(const EventOutlet* outlet) {
  std::shared_ptr<EventOutlet> removed;  // released after the lock
  std::lock_guard lk(mu_);
  Entry* e = find_locked(outlet);
  // An outlet that add has replaced is no longer found, so its late removal leaves the new socket
  // attached.
  if (!e) return;
  removed = std::move(e->outlet);
  if (e->key.empty()) {
    entries_.erase(entries_.begin() + (e - entries_.data()));
    count_ = entries_.size();
  } else {
    e->open = false;
    e->writing = false;
    e->lent = 0;
    e->left = Clock::now();
  }
  release_taken_locked();
}

bool EventHub::next_batch(const EventOutlet* outlet, std::vector<Message>& out, std::size_t max_bytes) {
  out.clear();
  std::lock_guard lk(mu_);
  Entry* e = find_locked(outlet);
  if (!e) return false;
  // Asking again means the previous batch is done with; until then its messages after the first
  // still count as waiting.
  e->next_seq += e->lent;
  e->lent = 0;
  const std::uint64_t end_seq = first_seq_ + log_.size();
  if (e->next_seq == end_seq) {
    // Cleared under the same lock as the check, so a message delivered right after this wakes the
    // outlet again.
    e->writing = false;
    release_taken_locked();
    return false;
  }
  std::size_t bytes = 0;
  for (std::uint64_t seq = e->next_seq; seq < end_seq; ++seq) {
    const Message& m = log_[seq - first_seq_].text;
    // The first message is taken whatever its size. With max_bytes 100, sizes 60, 30 and 20 give a
    // batch of two.
    if (!out.empty() && bytes + m->size() > max_bytes) break;
    bytes += m->size();
    out.push_back(m);
  }
  ++e->next_seq;
  e->lent = out.size() - 1;
  release_taken_locked();
  return true;
}

EventHub::Entry* EventHub::find_locked(const EventOutlet* outlet) {
  // Entries whose socket is away hold a null outlet and would match a null argument.
  if (!outlet) return nullptr;
  for (auto& e : entries_)
    if (e.outlet.get() == outlet) return &e;
  return nullptr;
}

void EventHub::expire_locked(Clock::time_point now) {
  const auto expired = [&](const Entry& e) { return !e.outlet && now - e.left >= bounds_.resume_window; };
  if (std::erase_if(entries_, expired) == 0) return;
  count_ = entries_.size();
  release_taken_locked();
}

std::uint64_t EventHub::start_of_locked(std::uint64_t seq) const {
  // Needs seq >= first_seq_. At the log's end it gives the total, so the difference of two starts
  // is the bytes between them.
  return seq < first_seq_ + log_.size() ? log_[seq - first_seq_].start : delivered_bytes_;
}

std::uint64_t EventHub::hold_from_locked(Entry& e) const {
  if (e.key.empty()) return e.next_seq;
  // A socket may have received less than was taken for it, so a keyed entry keeps a tail of taken
  // messages, trimmed from the oldest until it fits kResumeTailBytes.
  const std::uint64_t taken_to = start_of_locked(e.next_seq);
  while (e.keep_from < e.next_seq && taken_to - start_of_locked(e.keep_from) > kResumeTailBytes) ++e.keep_from;
  return e.keep_from;
}

void EventHub::release_taken_locked() {
  // The entry furthest behind decides what stays; with no entries the whole log is released.
  std::uint64_t keep_from = first_seq_ + log_.size();
  for (auto& e : entries_) keep_from = std::min(keep_from, hold_from_locked(e));
  while (first_seq_ < keep_from) {
    log_.pop_front();
    ++first_seq_;
  }
}

}  // namespace orlo::shell::loopback
