#include "host_sinks.h"

#include <new>

#include "platform/com/com_api.h"

namespace tavrin::logonui {

ProviderEvents* ProviderEvents::Create(std::shared_ptr<HostEventQueue> queue) {
  return new (std::nothrow) ProviderEvents(std::move(queue));
}

HRESULT ProviderEvents::QueryInterface(REFIID riid, void** ppv) {
  const QITAB table[] = {{&IID_ICredentialProviderEvents, QiOffset<ICredentialProviderEvents>(this)}, {nullptr, 0}};
  return QISearch(this, table, riid, ppv);
}

HRESULT ProviderEvents::CredentialsChanged(UINT_PTR /*upAdviseContext*/) {
  queue_->Push(HostEvent::CredentialsChanged);
  return S_OK;
}

CredentialEvents* CredentialEvents::Create() { return new (std::nothrow) CredentialEvents(); }

HRESULT CredentialEvents::QueryInterface(REFIID riid, void** ppv) {
  const QITAB table[] = {
      {&IID_ICredentialProviderCredentialEvents, QiOffset<ICredentialProviderCredentialEvents>(this)},
      {&IID_ICredentialProviderCredentialEvents2, QiOffset<ICredentialProviderCredentialEvents2>(this)},
      {nullptr, 0}};
  return QISearch(this, table, riid, ppv);
}

HRESULT CredentialEvents::SetFieldState(ICredentialProviderCredential*, DWORD, CREDENTIAL_PROVIDER_FIELD_STATE) {
  return S_OK;
}
HRESULT CredentialEvents::SetFieldInteractiveState(ICredentialProviderCredential*, DWORD,
                                                   CREDENTIAL_PROVIDER_FIELD_INTERACTIVE_STATE) {
  return S_OK;
}
HRESULT CredentialEvents::SetFieldString(ICredentialProviderCredential*, DWORD, LPCWSTR) { return S_OK; }
HRESULT CredentialEvents::SetFieldCheckbox(ICredentialProviderCredential*, DWORD, BOOL, LPCWSTR) { return S_OK; }
HRESULT CredentialEvents::SetFieldBitmap(ICredentialProviderCredential*, DWORD, HBITMAP) { return S_OK; }
HRESULT CredentialEvents::SetFieldComboBoxSelectedItem(ICredentialProviderCredential*, DWORD, DWORD) { return S_OK; }
HRESULT CredentialEvents::DeleteFieldComboBoxItem(ICredentialProviderCredential*, DWORD, DWORD) { return S_OK; }
HRESULT CredentialEvents::AppendFieldComboBoxItem(ICredentialProviderCredential*, DWORD, LPCWSTR) { return S_OK; }
HRESULT CredentialEvents::SetFieldSubmitButton(ICredentialProviderCredential*, DWORD, DWORD) { return S_OK; }

HRESULT CredentialEvents::OnCreatingWindow(HWND* phwndOwner) {
  if (phwndOwner == nullptr) return E_POINTER;
  // The stand-in has no window to own a dialog.
  *phwndOwner = nullptr;
  return E_NOTIMPL;
}

HRESULT CredentialEvents::BeginFieldUpdates() { return S_OK; }
HRESULT CredentialEvents::EndFieldUpdates() { return S_OK; }
HRESULT CredentialEvents::SetFieldOptions(ICredentialProviderCredential*, DWORD,
                                          CREDENTIAL_PROVIDER_CREDENTIAL_FIELD_OPTIONS) {
  return S_OK;
}

}  // namespace tavrin::logonui
