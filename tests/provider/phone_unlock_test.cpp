// The provider with its real servers: a phone pairs over TCP port 4009, registers an account, and
// unlocks; the hand-off reaches the fake LogonUI as CredentialsChanged, the next enumeration offers
// the account with auto-logon, and its serialization packs it once. These tests bind port 4009.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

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

}  // namespace
}  // namespace tavrin::testing
