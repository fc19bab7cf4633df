#pragma once
#include <memory>

#include "event_queue.h"
#include "platform/com/credential_provider.h"
#include "platform/com/ref_counted.h"

namespace tavrin::logonui {

// The event sink LogonUI gives a provider in Advise. CredentialsChanged may come from any thread
// (a server thread after an unlock, or LogonUI's own during GetSerialization): it only queues the
// event for the LogonUI thread.
class ProviderEvents final : public RefCounted<ICredentialProviderEvents> {
 public:
  static ProviderEvents* Create(std::shared_ptr<HostEventQueue> queue);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  HRESULT STDMETHODCALLTYPE CredentialsChanged(UINT_PTR upAdviseContext) override;

  // The advise context the host gives Advise.
  static constexpr UINT_PTR kAdviseContext = 0x7A5;

 private:
  explicit ProviderEvents(std::shared_ptr<HostEventQueue> queue) : queue_(std::move(queue)) {}
  ~ProviderEvents() override = default;

  std::shared_ptr<HostEventQueue> queue_;
};

// The sink LogonUI gives each tile. The host draws the tile from fresh reads at every enumeration,
// so field updates pushed through here need no handling beyond being accepted.
class CredentialEvents final : public RefCounted<ICredentialProviderCredentialEvents2> {
 public:
  static CredentialEvents* Create();

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;

  HRESULT STDMETHODCALLTYPE SetFieldState(ICredentialProviderCredential*, DWORD,
                                          CREDENTIAL_PROVIDER_FIELD_STATE) override;
  HRESULT STDMETHODCALLTYPE SetFieldInteractiveState(ICredentialProviderCredential*, DWORD,
                                                     CREDENTIAL_PROVIDER_FIELD_INTERACTIVE_STATE) override;
  HRESULT STDMETHODCALLTYPE SetFieldString(ICredentialProviderCredential*, DWORD, LPCWSTR) override;
  HRESULT STDMETHODCALLTYPE SetFieldCheckbox(ICredentialProviderCredential*, DWORD, BOOL, LPCWSTR) override;
  HRESULT STDMETHODCALLTYPE SetFieldBitmap(ICredentialProviderCredential*, DWORD, HBITMAP) override;
  HRESULT STDMETHODCALLTYPE SetFieldComboBoxSelectedItem(ICredentialProviderCredential*, DWORD, DWORD) override;
  HRESULT STDMETHODCALLTYPE DeleteFieldComboBoxItem(ICredentialProviderCredential*, DWORD, DWORD) override;
  HRESULT STDMETHODCALLTYPE AppendFieldComboBoxItem(ICredentialProviderCredential*, DWORD, LPCWSTR) override;
  HRESULT STDMETHODCALLTYPE SetFieldSubmitButton(ICredentialProviderCredential*, DWORD, DWORD) override;
  HRESULT STDMETHODCALLTYPE OnCreatingWindow(HWND* phwndOwner) override;
  HRESULT STDMETHODCALLTYPE BeginFieldUpdates() override;
  HRESULT STDMETHODCALLTYPE EndFieldUpdates() override;
  HRESULT STDMETHODCALLTYPE SetFieldOptions(ICredentialProviderCredential*, DWORD,
                                            CREDENTIAL_PROVIDER_CREDENTIAL_FIELD_OPTIONS) override;

 private:
  CredentialEvents() = default;
  ~CredentialEvents() override = default;
};

}  // namespace tavrin::logonui
