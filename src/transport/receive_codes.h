#pragma once

namespace tavrin {

// Codes of one receive on a channel.
enum class ReceiveCode : int {
  Ok = 0,
  NoTransport = -2,           // the channel's mode is None
  DatagramFailed = 1,         // UDP: recvfrom failed
  Waiting = 2,                // a non-blocking channel: the message is not all there yet (never sent)
  NoFieldCount = 1005,        // first field not named "fieldCount"
  CommunicationError = 1006,  // short or failed read, bad length, and the like
};

}  // namespace tavrin
