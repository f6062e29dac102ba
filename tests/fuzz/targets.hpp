#pragma once
// The fuzz targets: each takes one input and aborts on a broken invariant (libFuzzer and the
// sanitizers report it). Built into the libFuzzer executables (tests/fuzz/CMakeLists.txt,
// clang) and into the test binary, which replays the seed corpus and every kept crash input.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace orlo::fuzz {

using Target = int (*)(const std::uint8_t* data, std::size_t size);

// The strict JSON reader (util/json_parse): bounds, refusal texts, and a value that dumps and
// reads back the same.
int json_reader(const std::uint8_t* data, std::size_t size);
// The record readers (src/records): the first byte picks the reader, the rest is its text.
int record_readers(const std::uint8_t* data, std::size_t size);
// The loopback host's request parser (Beast with the host's limits) and its access checks.
int loopback_request(const std::uint8_t* data, std::size_t size);
// The webhook listener's head reader and router.
int webhook_request(const std::uint8_t* data, std::size_t size);
// The stream splitter of NDJSON and server-sent events, fed in pieces cut where the input
// says, compared with splitting the whole text at once.
int stream_lines(const std::uint8_t* data, std::size_t size);

struct NamedTarget {
  std::string_view name;  // also the corpus folder: tests/fuzz/corpus/<name>
  Target run;
};
std::span<const NamedTarget> targets();

}  // namespace orlo::fuzz
