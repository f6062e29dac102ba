#pragma once
// One WebSocket connection to the relay (Boost.Beast; TLS through OpenSSL with the system's
// trust store and host-name verification). Every operation on the stream runs on the strand
// the connection was opened on; writes from other tasks hop onto it.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <string>

#include "relay/state.hpp"
#include "relay/url.hpp"
#include "util/result.hpp"

namespace orlo::relay {

struct ConnectLimits {
  // Name resolution, TCP connection, TLS and the upgrade together.
  std::chrono::milliseconds connect_timeout;
  // A connection that receives nothing for this long is closed; a ping goes out at half of it.
  // A write that does not finish in this time closes the connection too.
  std::chrono::milliseconds idle_timeout;
  std::size_t max_frame_bytes;
};

// What one read gave.
struct ReadOutcome {
  enum class Kind { Text, Closed, Failed, Ended };
  Kind kind;
  std::string text;  // the frame (Text) or the client's error text (Failed)
};

class RelayConnection : public RelaySender {
 public:
  // Opens a connection on `strand` (which must be a strand: all stream operations run there).
  // The error is the client's text; it never quotes the address. When the relay answers the
  // upgrade with another HTTP status, that status goes to `refused_status` if given.
  static boost::asio::awaitable<Result<std::shared_ptr<RelayConnection>>> open(boost::asio::any_io_executor strand,
                                                                               const RelayEndpoint& endpoint,
                                                                               const ConnectLimits& limits,
                                                                               unsigned* refused_status = nullptr);

  // Reads until a text frame, the end of the connection or an error; binary frames are
  // skipped and pings answered by the client. Call on the connection's strand, one at a time.
  virtual boost::asio::awaitable<ReadOutcome> read() = 0;
  // Closes the socket; pending operations end. Safe from any thread.
  virtual void close() = 0;
};

}  // namespace orlo::relay
