// Unlock latency on loopback: the time from connect to the unlock reply over TLS (connect, '2', TLS
// handshake with the pinned certificates, '3'/'6', reply), beside a bare TLS 1.2 handshake plus one
// round trip with the same certificates and ciphers, measured in the same run.
//
//   unlock-latency [unlocks]      (default 300; binds port 4009)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "base/data_folders.h"
#include "certificates/key_password.h"
#include "certificates/tls_identity.h"
#include "provider/server_host.h"
#include "store/credential_store.h"
#include "support/temp_folder.h"
#include "support/test_phone.h"
#include "support/test_tls.h"

namespace {

using Clock = std::chrono::steady_clock;
using tavrin::testing::TestPhone;

class NullReceiver final : public tavrin::CredentialsReceiver {
 public:
  void NotifyCredentialsChanged() override {}
};

std::string Utf16(const std::string& ascii) {
  std::string out;
  for (char c : ascii) out += std::string{c, '\0'};
  return out;
}

double Percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  const std::size_t index =
      std::min(values.size() - 1, static_cast<std::size_t>(fraction * static_cast<double>(values.size())));
  return values[index];
}

// A bare TLS 1.2 server on an ephemeral port with the module's certificate and key: accept, read 4
// bytes, answer 4 bytes, close.
struct BareTlsServer {
  explicit BareTlsServer(SSL_CTX* context) : context_(context) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
    socklen_t length = sizeof local;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length);
    port = ntohs(local.sin_port);
    ::listen(fd_, 16);
    thread_ = std::thread([this] {
      while (running_) {
        const int connection = ::accept(fd_, nullptr, nullptr);
        if (connection < 0) continue;
        SSL* ssl = SSL_new(context_);
        SSL_set_fd(ssl, connection);
        char bytes[4];
        if (SSL_accept(ssl) == 1 && SSL_read(ssl, bytes, 4) == 4) SSL_write(ssl, bytes, 4);
        SSL_free(ssl);
        ::close(connection);
      }
    });
  }
  ~BareTlsServer() {
    running_ = false;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::uint16_t port = 0;

 private:
  SSL_CTX* context_;
  int fd_ = -1;
  std::atomic<bool> running_{true};
  std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
  const int unlocks = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
  tavrin::testing::TempFolder folder;
  const auto data = folder.path() / "Tavrin";
  std::filesystem::create_directories(data / "devices");
  std::filesystem::create_directories(data / "logs");
  tavrin::WideString wide;
  tavrin::FromUtf8(data.string(), wide);
  tavrin::SetDataFolderPaths(tavrin::DataFolderPathsUnder(wide));
  ::setenv("TAVRIN_MACHINE_SECRET", (folder.path() / "machine.secret").c_str(), 1);
  if (::chdir(folder.path().c_str()) != 0) return 1;
  tavrin::EnsureTlsIdentity();

  NullReceiver receiver;
  tavrin::ServerHost host(&receiver, std::make_unique<tavrin::CredentialStore>());
  host.StartServers();

  tavrin::testing::TestIdentity phone;
  const std::string uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
  const std::string key(32, 'k');
  {
    TestPhone pairing;
    if (!pairing.ConnectTcp() ||
        pairing.Ask({{"command", "1"},
                     {"uuid", uuid},
                     {"certificate", tavrin::testing::CertificatePem(phone.certificate.get())}}) != 0) {
      std::fprintf(stderr, "pairing failed\n");
      return 1;
    }
  }
  auto secure = [&](TestPhone& connection) {
    return connection.ConnectTcp() && connection.Ask({{"command", "2"}, {"uuid", uuid}}) == 0 &&
           connection.StartTls(&phone);
  };
  {
    TestPhone registering;
    if (!secure(registering) || registering.Ask({{"command", "3"},
                                                 {"compMngCommand", "3"},
                                                 {"authKey", key},
                                                 {"newAccount", Utf16("CORP\\bob")},
                                                 {"password", Utf16("correct horse")}}) != 0) {
      std::fprintf(stderr, "registering failed\n");
      return 1;
    }
  }

  // The same context settings as the module's server, for the bare comparison.
  SSL_CTX* bareContext = SSL_CTX_new(TLS_server_method());
  SSL_CTX_set_min_proto_version(bareContext, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(bareContext, TLS1_2_VERSION);
  SSL_CTX_set_cipher_list(bareContext,
                          "ECDHE-RSA-CHACHA20-POLY1305:ECDHE-RSA-AES256-GCM-SHA384:ECDHE-RSA-AES128-GCM-SHA256");
  SSL_CTX_set_default_passwd_cb(bareContext, tavrin::KeyPasswordCallback);
  const auto password = tavrin::ReadKeyPassword();
  SSL_CTX_set_default_passwd_cb_userdata(bareContext, password.get());
  SSL_CTX_use_certificate_file(bareContext, tavrin::ToUtf8(tavrin::CertificateFilePath()).c_str(), SSL_FILETYPE_PEM);
  SSL_CTX_use_PrivateKey_file(bareContext, tavrin::ToUtf8(tavrin::PrivateKeyFilePath()).c_str(), SSL_FILETYPE_PEM);
  BareTlsServer bare(bareContext);
  SSL_CTX* clientContext = SSL_CTX_new(TLS_client_method());
  SSL_CTX_use_certificate(clientContext, phone.certificate.get());
  SSL_CTX_use_PrivateKey(clientContext, phone.key.get());

  std::vector<double> unlockMs, bareMs;
  for (int i = 0; i < unlocks; ++i) {
    const auto start = Clock::now();
    TestPhone connection;
    if (!secure(connection) ||
        connection.Ask(
            {{"command", "3"}, {"compMngCommand", "6"}, {"authKey", key}, {"account", Utf16("CORP\\bob")}}) != 0) {
      std::fprintf(stderr, "unlock %d failed\n", i);
      return 1;
    }
    unlockMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());

    const auto bareStart = Clock::now();
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(bare.port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
    SSL* ssl = SSL_new(clientContext);
    SSL_set_fd(ssl, fd);
    char bytes[4] = {'p', 'i', 'n', 'g'};
    if (SSL_connect(ssl) != 1 || SSL_write(ssl, bytes, 4) != 4 || SSL_read(ssl, bytes, 4) != 4) {
      std::fprintf(stderr, "bare round trip %d failed\n", i);
      return 1;
    }
    SSL_free(ssl);
    ::close(fd);
    bareMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - bareStart).count());
  }
  host.StopServers();

  const double unlock50 = Percentile(unlockMs, 0.50), unlock95 = Percentile(unlockMs, 0.95);
  const double bare50 = Percentile(bareMs, 0.50), bare95 = Percentile(bareMs, 0.95);
  std::printf("%d unlocks over TLS on loopback\n", unlocks);
  std::printf("unlock (connect to reply):   p50 %.2f ms   p95 %.2f ms\n", unlock50, unlock95);
  std::printf("bare TLS 1.2 + round trip:   p50 %.2f ms   p95 %.2f ms\n", bare50, bare95);
  std::printf("ratio unlock / bare:         p50 %.2f      p95 %.2f\n", unlock50 / bare50, unlock95 / bare95);
  SSL_CTX_free(clientContext);
  SSL_CTX_free(bareContext);
  return 0;
}
