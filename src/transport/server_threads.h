#pragma once
#include <cstdint>

namespace tavrin {

// The three server thread procedures. The parameter is the ServerHost; a null parameter ends the
// thread without serving.
std::uint32_t TcpServerThread(void* host);
std::uint32_t UdpServerThread(void* host);
std::uint32_t BluetoothServerThread(void* host);

}  // namespace tavrin
