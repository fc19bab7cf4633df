#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/com/credential_provider.h"
#include "platform/com/ref_counted.h"
#include "provider/provider_events.h"
#include "provider/server_host.h"

namespace tavrin {

class CSampleCredential;

// The credential provider LogonUI drives. It accepts the logon and unlock screens, owns the
// ServerHost that runs the servers and holds the account hand-off, and always enumerates one tile:
// the idle tile, or, once a phone has handed over an account, a tile for that account with
// auto-logon.
//
// LogonUI calls every method on one thread. The server threads never reach the provider: the
// hand-off tells LogonUI through the shared ProviderEvents, which holds the sink while the provider
// is advised. LogonUI's last Release destroys the provider at once: its servers are told to stop,
// and what their threads still use (the ServerHost's shared part, ProviderEvents) goes with the
// last of them.
class CSampleProvider final : public RefCounted<ICredentialProvider, ICredentialProviderSetUserArray> {
 public:
  // One reference, no tile, no users, no ServerHost, no sink; counts in the module lock. The
  // settings are what its ServerHost will be made of.
  explicit CSampleProvider(ServerHostSettings settings) noexcept;
  // The administrator's settings as read at the provider's creation, before LogonUI's first call;
  // the servers the first usage scenario starts follow them.
  // The administrator's settings, and what was wrong in them: logged once the first logon or
  // unlock scenario has set up the files.
  void UseModuleSettings(ModuleSettings settings, std::vector<std::string> problems = {}) {
    settings_.module = std::move(settings);
    settingsProblems_ = std::move(problems);
  }
  CSampleProvider(const CSampleProvider&) = delete;
  CSampleProvider& operator=(const CSampleProvider&) = delete;

  // IUnknown (AddRef and Release: RefCounted)
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;

  // ICredentialProvider
  // CPUS_LOGON and CPUS_UNLOCK_WORKSTATION: S_OK; the first asks for the PC's identity (made off
  // this thread when missing), creates the ServerHost and its store and starts the servers, which
  // serve once the identity is made. CPUS_CHANGE_PASSWORD and CPUS_CREDUI: E_NOTIMPL; anything else E_INVALIDARG.
  HRESULT STDMETHODCALLTYPE SetUsageScenario(CREDENTIAL_PROVIDER_USAGE_SCENARIO scenario, DWORD flags) override;
  HRESULT STDMETHODCALLTYPE
  SetSerialization(const CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION* serialization) override;
  // Keeps the sink (releasing one held before) and starts the servers that are not running.
  HRESULT STDMETHODCALLTYPE Advise(ICredentialProviderEvents* events, UINT_PTR adviseContext) override;
  // With a sink held: tells the servers to stop (without waiting for them) and releases the sink.
  // Always S_OK.
  HRESULT STDMETHODCALLTYPE UnAdvise() override;
  HRESULT STDMETHODCALLTYPE GetFieldDescriptorCount(DWORD* count) override;
  HRESULT STDMETHODCALLTYPE GetFieldDescriptorAt(DWORD index,
                                                 CREDENTIAL_PROVIDER_FIELD_DESCRIPTOR** descriptor) override;
  // Always one tile, rebuilt at every call: idle without a hand-off, else default 0 with auto-logon
  // for the handed-over account (matched against the user array). S_OK even when the tile could not
  // be built; GetCredentialAt then fails.
  HRESULT STDMETHODCALLTYPE GetCredentialCount(DWORD* count, DWORD* defaultIndex, BOOL* autoLogonWithDefault) override;
  HRESULT STDMETHODCALLTYPE GetCredentialAt(DWORD index, ICredentialProviderCredential** credential) override;

  // ICredentialProviderSetUserArray
  HRESULT STDMETHODCALLTYPE SetUserArray(ICredentialProviderUserArray* users) override;

  // The ServerHost, made by the first supported SetUsageScenario; null before.
  ServerHost* Host() const noexcept { return serverHost_.get(); }

 private:
  ~CSampleProvider() override;

  // The index of the first user whose user name or display name is userName, or -1.
  LONG FindMatchingUser(const WideString& userName) noexcept;
  // Tells the hand-off the users' names, which it resolves the accounts of unlocks against as
  // FindMatchingUser does.
  void PublishLogonUsers() noexcept;
  // Replaces the tile by a new one for the hand-off seen in `handOff`.
  HRESULT RebuildCredential(const HandOffSnapshot& handOff) noexcept;

  ServerHostSettings settings_;
  std::vector<std::string> settingsProblems_;
  ComPtr<CSampleCredential> credential_;
  CREDENTIAL_PROVIDER_USAGE_SCENARIO usageScenario_ = CPUS_INVALID;
  ComPtr<ICredentialProviderUserArray> userArray_;
  // Made with the provider; null only when that allocation failed (every scenario then fails).
  std::shared_ptr<ProviderEvents> events_;
  bool advised_ = false;  // a sink is held; LogonUI's thread alone reads and writes it
  std::unique_ptr<ServerHost> serverHost_;
  LONG matchedUserIndex_ = 0;
};

}  // namespace tavrin
