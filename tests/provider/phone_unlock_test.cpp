// The provider with its real servers: a phone pairs over TCP port 4009, registers an account, and
// unlocks; the hand-off reaches the fake LogonUI as CredentialsChanged, the next enumeration offers
// the account with auto-logon, and its serialization packs it once. These tests bind port 4009.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "server/server_fixture.h"
#include "support/provider_fixture.h"

namespace tavrin::testing {
namespace {

class ProviderWithServers : public ProviderFixture {
 protected:
  void SetUp() override {
    ProviderFixture::SetUp();
    // A real identity, made by provider creation, for the TLS server.
    for (const char* name : {"certificate.pem", "privKey.pem", "privKeyPass.crypt"}) {
      std::filesystem::remove(DataPath() / name);
    }
    settings_.procedures = RealServerProcedures();
    settings_.timings = kTestTimings;
    settings_.module = LoopbackPhonesAllowed();  // the test's phone connects from loopback
  }

  // One account command over a connection raised to TLS; its errorCode.
  std::int32_t AccountCommand(std::vector<std::pair<std::string, std::string>> fields) {
    TestPhone connection;
    EXPECT_TRUE(connection.ConnectTcp());
    EXPECT_EQ(connection.Ask({{"command", "2"}, {"uuid", phone.uuid}}), 0);
    const std::string pem = ReadWholeFile(DataPath() / "certificate.pem");
    BIO* memory = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    SslPtr<X509> pc(PEM_read_bio_X509(memory, nullptr, nullptr, nullptr));
    BIO_free(memory);
    EXPECT_TRUE(connection.StartTls(&phone.identity, pc.get()));
    fields.insert(fields.begin(), {{"command", "3"}, {"authKey", phone.authKey}});
    return connection.Ask(fields);
  }

  bool WaitForCredentialsChanged(int calls) {
    for (int i = 0; i < 500 && events.calls.load() < calls; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return events.calls.load() >= calls;
  }

  ScopedEnvironment noRadio_{"TAVRIN_BLUETOOTH_DIR", std::nullopt};
  Phone phone{"0f8fad5b-d9cb-469f-a165-70867728950e"};
};

TEST_F(ProviderWithServers, APhonesUnlockIsOfferedAndPackedOnce) {
  StartLogonUi(CPUS_UNLOCK_WORKSTATION, nullptr);
  {
    TestPhone pairing;
    ASSERT_TRUE(pairing.ConnectTcp());
    ASSERT_EQ(pairing.Ask({{"command", "1"}, {"uuid", phone.uuid}, {"certificate", phone.CertificatePem()}}), 0);
  }
  ASSERT_EQ(AccountCommand({{"compMngCommand", "3"}, {"newAccount", Utf16("CORP\\bob")}, {"password", Utf16("Pw1")}}),
            0);
  EXPECT_EQ(events.calls.load(), 0);
  ASSERT_EQ(AccountCommand({{"compMngCommand", "6"}, {"account", Utf16("CORP\\bob")}}), 0);
  ASSERT_TRUE(WaitForCredentialsChanged(1)) << "the unlock tells LogonUI";
  EXPECT_EQ(events.lastContext.load(), kAdviseContext);

  const Enumeration enumeration = Enumerate();
  EXPECT_EQ(enumeration.defaultIndex, 0u);
  EXPECT_EQ(enumeration.autoLogon, TRUE);
  ASSERT_TRUE(enumeration.tile);
  const Serialized serialized = Serialize(enumeration.tile.Get());
  EXPECT_EQ(serialized.result, S_OK);
  EXPECT_EQ(serialized.response, CPGSR_RETURN_CREDENTIAL_FINISHED);
  PackedLogon logon;
  ASSERT_TRUE(ReadPackedLogon(serialized.bytes, logon));
  EXPECT_EQ(logon.messageType, 7u);
  EXPECT_EQ(logon.domain.text, u"CORP");
  EXPECT_EQ(logon.userName.text, u"bob");
  EXPECT_EQ(Unprotected(logon.password.text), u"Pw1");
  EXPECT_EQ(events.calls.load(), 2) << "and again after the serialization, for the idle tile";
  EXPECT_EQ(Enumerate().defaultIndex, CREDENTIAL_PROVIDER_NO_DEFAULT);

  EXPECT_EQ(provider->UnAdvise(), S_OK);
  EXPECT_FALSE(Host()->Servers().Running());
  TestPhone afterStop;
  EXPECT_FALSE(afterStop.ConnectTcp()) << "the servers stopped with UnAdvise";
}

// LogonUI's sink whose first CredentialsChanged does not return until the test opens its gate: a
// worker inside a call into LogonUI that takes its time.
class GatedProviderEvents final : public ICredentialProviderEvents {
 public:
  virtual ~GatedProviderEvents() = default;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    const QITAB table[] = {{&IID_ICredentialProviderEvents, 0}, {nullptr, 0}};
    return QISearch(this, table, riid, ppv);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() override { return --references; }
  HRESULT STDMETHODCALLTYPE CredentialsChanged(UINT_PTR) override {
    std::unique_lock<std::mutex> guard(lock_);
    ++inside_;
    changed_.notify_all();
    changed_.wait(guard, [this] { return open_; });
    --inside_;
    return S_OK;
  }
  void WaitUntilInside() {
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait(guard, [this] { return inside_ > 0; });
  }
  bool Inside() {
    std::lock_guard<std::mutex> guard(lock_);
    return inside_ > 0 && !open_;
  }
  void Open() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      open_ = true;
    }
    changed_.notify_all();
  }
  std::atomic<ULONG> references{1};

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  int inside_ = 0;
  bool open_ = false;
};

// Connects to port 4009, trying again (bounded) while nobody listens there yet.
bool ConnectOnceListening(TestPhone& phone) {
  const auto giveUpAt = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (!phone.ConnectTcp()) {
    if (std::chrono::steady_clock::now() > giveUpAt) return false;
  }
  return true;
}

// LogonUI releases the provider while its servers are busy: a phone is stuck in its TLS handshake
// (its '2' answered, then half a ClientHello) and a worker is inside LogonUI's CredentialsChanged
// after an unlock. UnAdvise and the last Release return with both still there; the module will not
// be unloaded while the threads run; a provider made at once gets the port even before they end;
// and what the threads use after the release is still theirs (the AddressSanitizer build fails
// on any use of freed memory).
TEST_F(ProviderWithServers, ReleaseReturnsWhileAWorkerIsBusyAndTheNextProviderServes) {
  GatedProviderEvents gated;
  ASSERT_EQ(CreateProvider(), S_OK);
  ASSERT_EQ(provider->SetUsageScenario(CPUS_UNLOCK_WORKSTATION, 0), S_OK);
  ASSERT_EQ(provider->Advise(&gated, kAdviseContext), S_OK);
  {
    TestPhone pairing;
    ASSERT_TRUE(pairing.ConnectTcp());
    ASSERT_EQ(pairing.Ask({{"command", "1"}, {"uuid", phone.uuid}, {"certificate", phone.CertificatePem()}}), 0);
  }
  ASSERT_EQ(AccountCommand({{"compMngCommand", "3"}, {"newAccount", Utf16("CORP\\bob")}, {"password", Utf16("Pw1")}}),
            0);

  TestPhone stuck;
  ASSERT_TRUE(stuck.ConnectTcp());
  ASSERT_EQ(stuck.Ask({{"command", "2"}, {"uuid", phone.uuid}}), 0);
  // A TLS record header announcing a ClientHello, and only the first bytes of it.
  ASSERT_TRUE(stuck.SendRaw(std::string("\x16\x03\x01\x01\x00\x01\x00\x00\xfc\x03\x03", 11)));

  // The unlock's reply comes before the hand-off, whose call into LogonUI then holds the worker.
  ASSERT_EQ(AccountCommand({{"compMngCommand", "6"}, {"account", Utf16("CORP\\bob")}}), 0);
  gated.WaitUntilInside();

  EXPECT_EQ(provider->UnAdvise(), S_OK);
  EXPECT_EQ(std::exchange(provider, nullptr)->Release(), 0u);
  EXPECT_TRUE(gated.Inside()) << "the release returned with the worker still inside LogonUI's call";
  EXPECT_NE(stuck.fd(), -1) << "and the stuck phone still connected, as the test holds it";
  EXPECT_EQ(ModuleLockCount(), 0) << "the provider is gone";
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE) << "its server threads still run code of the module";

  // LogonUI makes the next provider before the first one's servers have ended: it gets the port.
  ASSERT_EQ(CreateProvider(), S_OK);
  ASSERT_EQ(provider->SetUsageScenario(CPUS_UNLOCK_WORKSTATION, 0), S_OK);
  ASSERT_EQ(provider->Advise(&events, kAdviseContext), S_OK);
  TestPhone next;
  ASSERT_TRUE(ConnectOnceListening(next));
  EXPECT_EQ(next.Ask({{"command", "9"}}), 1002) << "the next provider's server answers";
  EXPECT_TRUE(gated.Inside()) << "while the first one's worker is still busy";

  gated.Open();
  stuck.Close();
  EXPECT_EQ(provider->UnAdvise(), S_OK);
  ReleaseProvider();
  ASSERT_TRUE(WaitForModuleThreadsToEnd());
  EXPECT_EQ(DllCanUnloadNow(), S_OK) << "every thread has ended";
  EXPECT_EQ(MainLog().find("Warning!"), std::string::npos) << MainLog();
  EXPECT_EQ(gated.references.load(), 1u) << "the worker let go of LogonUI's sink";
}

}  // namespace
}  // namespace tavrin::testing
