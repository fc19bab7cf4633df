#pragma once
#include <atomic>
#include <memory>

#include "event_queue.h"
#include "platform/com/credential_provider.h"

namespace tavrin::logonui {

// The event sink LogonUI gives a provider in Advise. CredentialsChanged may come from any thread
// (a server thread after an unlock, or LogonUI's own during GetSerialization): it only queues the
// event for the LogonUI thread.
class CProviderEvents final : public ICredentialProviderEvents {
 public:
  static CProviderEvents* Create(std::shared_ptr<HostEventQueue> queue);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE CredentialsChanged(UINT_PTR upAdviseContext) override;

  // The advise context the host gives Advise.
  static constexpr UINT_PTR kAdviseContext = 0x7A5;

 private:
  explicit CProviderEvents(std::shared_ptr<HostEventQueue> queue) : queue_(std::move(queue)) {}
  ~CProviderEvents() = default;

  std::atomic<ULONG> refCount_{1};
  std::shared_ptr<HostEventQueue> queue_;
};

// The sink LogonUI gives each tile. The host draws the tile from fresh reads at every enumeration,
// so field updates pushed through here need no handling beyond being accepted.
class CCredentialEvents final : public ICredentialProviderCredentialEvents2 {
 public:
  static CCredentialEvents* Create();

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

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
  CCredentialEvents() = default;
  ~CCredentialEvents() = default;

  std::atomic<ULONG> refCount_{1};
};

}  // namespace tavrin::logonui
