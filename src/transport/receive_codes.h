#pragma once

namespace tavrin {

// Codes of one receive on a channel.
inline constexpr int kReceiveOk = 0;
inline constexpr int kReceiveNoTransport = -2;     // the channel's mode is None
inline constexpr int kReceiveDatagramFailed = 1;   // UDP: recvfrom failed
inline constexpr int kReceiveNoFieldCount = 1005;  // first field not named "fieldCount"
inline constexpr int kCommunicationError = 1006;   // short or failed read, bad length, and the like

}  // namespace tavrin
