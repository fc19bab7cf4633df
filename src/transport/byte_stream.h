#pragma once
#include "platform/sockets.h"

namespace tavrin {

// The two byte operations the message format is written against: the socket channel implements
// them, and memory_stream.h holds the bytes in memory.
class ByteStream {
 public:
  // Fills buffer with exactly n bytes and returns n; any other value is a failure.
  virtual int ReadBytes(void* buffer, int n, SocketAddress* peer) = 0;
  // Returns n when the bytes were accepted. last marks the final write of a message; peer only
  // matters for datagrams.
  virtual int WriteBytes(const void* bytes, int n, bool last, const SocketAddress* peer) = 0;

 protected:
  ~ByteStream() = default;
};

}  // namespace tavrin
