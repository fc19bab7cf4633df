// A small Windows program built from the core library, so the PE check has a real binary to read
// before the module DLL exists: it pulls in the logger, the wire format, the socket seam and an
// OpenSSL TLS context. Given a folder, it also logs one line there (logging switched on when the
// folder holds enable_logs.log). Exit code 0 when the message survives a round trip.
#include <openssl/ssl.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "base/data_folders.h"
#include "logging/logger.h"
#include "platform/sockets.h"
#include "transport/message_codec.h"
#include "transport/receive_codes.h"

namespace {

class BufferStream final : public tavrin::ByteStream {
 public:
  int ReadBytes(void* buffer, int n, tavrin::SocketAddress*) override {
    if (n < 0 || static_cast<std::size_t>(n) > bytes.size() - position) return -1;
    std::memcpy(buffer, bytes.data() + position, static_cast<std::size_t>(n));
    position += static_cast<std::size_t>(n);
    return n;
  }
  int WriteBytes(const void* data, int n, bool, const tavrin::SocketAddress*) override {
    bytes.append(static_cast<const char*>(data), static_cast<std::size_t>(n));
    return n;
  }
  std::string bytes;
  std::size_t position = 0;
};

}  // namespace

int main(int argc, char** argv) {
  using namespace tavrin;
  if (argc > 1) {
    WideString folder;
    if (!FromUtf8(argv[1], folder)) return 2;
    SetDataFolderPaths(DataFolderPathsUnder(folder));
    LogMain("Provider started!");
  }

  if (!SocketStartup(2, 2)) return 3;
  SocketCleanup();

  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  if (context == nullptr) return 4;
  SSL_CTX_free(context);

  CommField command;
  command.SetInt("errorCode", 0);
  CommMessage message{{command.name, command}};
  BufferStream stream;
  if (!WriteMessage(stream, message, nullptr)) return 5;
  CommMessage received;
  if (ReceiveStreamMessage(stream, received) != ReceiveCode::Ok) return 6;
  std::int32_t code = -1;
  if (received.count("errorCode") == 0 || !received["errorCode"].GetInt(code) || code != 0) return 7;

  std::puts("tavrin smoke: ok");
  return 0;
}
