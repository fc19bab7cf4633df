#pragma once
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "transport/byte_stream.h"

namespace tavrin {

// An in-memory ByteStream: reads come from `input` (a short read once it runs out, like a peer
// that closed), writes are appended to `output` and recorded with their last flag. The phone
// client decodes a received datagram through it; tests, benchmarks and the fuzzer feed the codec
// with it.
class MemoryStream final : public ByteStream {
 public:
  explicit MemoryStream(std::string in = {}) : input(std::move(in)) {}

  int ReadBytes(void* buffer, int n, SocketAddress*) override {
    ++reads;
    const std::size_t left = input.size() - position;
    const std::size_t take = std::min<std::size_t>(left, static_cast<std::size_t>(n));
    if (take != 0) std::memcpy(buffer, input.data() + position, take);
    position += take;
    return static_cast<int>(take);
  }

  int WriteBytes(const void* bytes, int n, bool last, const SocketAddress*) override {
    if (failWritesAfter >= 0 && writes.size() >= static_cast<std::size_t>(failWritesAfter)) return -1;
    output.append(static_cast<const char*>(bytes), static_cast<std::size_t>(n));
    writes.push_back(last);
    return n;
  }

  std::string input;
  std::size_t position = 0;
  int reads = 0;
  std::string output;
  std::vector<bool> writes;  // the last flag of each write
  int failWritesAfter = -1;  // >= 0: that many writes succeed, then every write fails
};

}  // namespace tavrin
