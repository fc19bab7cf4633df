#pragma once
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/data_folders.h"
#include "certificates/tls_identity.h"
#include "platform/utf16le.h"
#include "platform/wide_text.h"
#include "provider/server_host.h"
#include "store/credential_store.h"
#include "support/hand_off_lock.h"
#include "support/temp_folder.h"
#include "support/test_phone.h"
#include "support/test_tls.h"

namespace tavrin::testing {

// Stands in for the provider: counts notifications and checks they arrive outside the lock, and,
// for a watched phone socket, that the phone's reply had reached it by then.
class RecordingReceiver final : public CredentialsReceiver {
 public:
  void NotifyCredentialsChanged() override {
    if (host != nullptr && HandOffLockIsFree(host->HandOff())) unlockedCalls.fetch_add(1);
    char byte;
    const int phone = watchedPhone.load();
    if (phone >= 0 && ::recv(phone, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 1) callsAfterReply.fetch_add(1);
    calls.fetch_add(1);
  }
  ServerHost* host = nullptr;
  std::atomic<int> calls{0};
  std::atomic<int> unlockedCalls{0};
  std::atomic<int> watchedPhone{-1};
  std::atomic<int> callsAfterReply{0};
};

// The settings the servers run under in tests: every phone of a test connects from loopback, which
// the module's own default refuses.
inline ModuleSettings LoopbackPhonesAllowed() {
  ModuleSettings settings;
  settings.allowLoopback = true;
  return settings;
}

// Time limits short enough for tests that wait them out: the whole connection, its first message,
// its TLS handshake (and the usual bound on connections held at once).
inline constexpr ServerTimings kTestTimings{3000, 2000, 2000, kHeldConnections};

// A PC with its data folder, identity, credential store and running servers, in a folder of its own.
class ServerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto& root = folder.path();
    std::filesystem::create_directories(root / "Tavrin" / "devices");
    std::filesystem::create_directories(root / "Tavrin" / "logs");
    std::filesystem::create_directories(root / "radio");
    WriteWholeFile(root / "Tavrin" / "enable_logs.log", "");
    WideString data;
    ASSERT_TRUE(FromUtf8((root / "Tavrin").string(), data));
    SetDataFolderPaths(DataFolderPathsUnder(data));
    ::setenv("TAVRIN_BLUETOOTH_DIR", (root / "radio").c_str(), 1);
    ::setenv("TAVRIN_MACHINE_SECRET", (root / "machine.secret").c_str(), 1);
    ::setenv("COMPUTERNAME", "TESTPC", 1);
    ASSERT_EQ(::chdir(root.c_str()), 0);
    EnsureTlsIdentity();
    if (startServers) Start();
  }

  void Start() {
    host = std::make_unique<ServerHost>(&receiver, std::make_unique<CredentialStore>(), RealServerProcedures(), timings,
                                        HandOffClock{}, moduleSettings);
    receiver.host = host.get();
    host->StartServers();
  }

  void TearDown() override {
    if (host) {
      host->StopServers();
      // The threads use the data folder, the receiver and the environment until they end.
      host->WaitForThreads();
    }
    host.reset();
    SetDataFolderPaths(DataFolderPaths{});
    ::unsetenv("TAVRIN_BLUETOOTH_DIR");
  }

  std::string LogText(const std::string& channel) const {
    return ReadWholeFile(folder.path() / "Tavrin" / "logs" /
                         ("log_" + channel + "_" + CurrentDateTime("date") + ".txt"));
  }

  // Waits (bounded) until the log of channel holds text.
  bool WaitForLogLine(const std::string& channel, const std::string& text) const {
    const auto giveUpAt = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (LogText(channel).find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > giveUpAt) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  // How many connections the TCP server has accepted in all; each is held before a later one is
  // accepted.
  std::size_t AcceptedConnections() const { return static_cast<std::size_t>(host->Servers().AcceptedConnections()); }

  // Waits (bounded) until the TCP server has accepted count connections in all.
  bool WaitForAccepted(std::size_t count) const {
    const auto giveUpAt = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (AcceptedConnections() < count) {
      if (std::chrono::steady_clock::now() > giveUpAt) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  std::string PcCertificatePem() const { return ReadWholeFile(folder.path() / "Tavrin" / "certificate.pem"); }

  SslPtr<X509> PcCertificate() const {
    const std::string pem = PcCertificatePem();
    BIO* memory = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    SslPtr<X509> certificate(PEM_read_bio_X509(memory, nullptr, nullptr, nullptr));
    BIO_free(memory);
    return certificate;
  }

  TempFolder folder;
  RecordingReceiver receiver;
  std::unique_ptr<ServerHost> host;
  bool startServers = true;
  ServerTimings timings = kTestTimings;                     // a fixture may set others before SetUp
  ModuleSettings moduleSettings = LoopbackPhonesAllowed();  // likewise
};

// A phone with a key pair, a uuid and a 32-byte authKey.
struct Phone {
  explicit Phone(std::string id) : uuid(std::move(id)) {}
  std::string CertificatePem() const { return testing::CertificatePem(identity.certificate.get()); }
  TestIdentity identity;
  std::string uuid;
  std::string authKey = std::string(32, 'k');
};

// UTF-16LE bytes of an ASCII text, as phones send account names and passwords.
inline std::string Utf16(const std::string& ascii) { return EncodeUtf16Le(WidenAscii(ascii)); }

}  // namespace tavrin::testing
