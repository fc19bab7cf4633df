#include "host_sinks.h"

#include <new>

#include "platform/com/com_api.h"

namespace tavrin::logonui {

CProviderEvents* CProviderEvents::Create(std::shared_ptr<HostEventQueue> queue) {
  return new (std::nothrow) CProviderEvents(std::move(queue));
}

HRESULT CProviderEvents::QueryInterface(REFIID riid, void** ppv) {
  const QITAB table[] = {{&IID_ICredentialProviderEvents, QiOffset<ICredentialProviderEvents>(this)}, {nullptr, 0}};
  return QISearch(this, table, riid, ppv);
}

HRESULT CProviderEvents::CredentialsChanged(UINT_PTR /*upAdviseContext*/) {
  queue_->Push(HostEvent::CredentialsChanged);
  return S_OK;
}

CCredentialEvents* CCredentialEvents::Create() { return new (std::nothrow) CCredentialEvents(); }

HRESULT CCredentialEvents::QueryInterface(REFIID riid, void** ppv) {
  const QITAB table[] = {
      {&IID_ICredentialProviderCredentialEvents, QiOffset<ICredentialProviderCredentialEvents>(this)},
      {&IID_ICredentialProviderCredentialEvents2, QiOffset<ICredentialProviderCredentialEvents2>(this)},
      {nullptr, 0}};
  return QISearch(this, table, riid, ppv);
}

HRESULT CCredentialEvents::SetFieldState(ICredentialProviderCredential*, DWORD, CREDENTIAL_PROVIDER_FIELD_STATE) {
  return S_OK;
}
HRESULT CCredentialEvents::SetFieldInteractiveState(ICredentialProviderCredential*, DWORD,
                                                    CREDENTIAL_PROVIDER_FIELD_INTERACTIVE_STATE) {
  return S_OK;
}
HRESULT CCredentialEvents::SetFieldString(ICredentialProviderCredential*, DWORD, LPCWSTR) { return S_OK; }
HRESULT CCredentialEvents::SetFieldCheckbox(ICredentialProviderCredential*, DWORD, BOOL, LPCWSTR) { return S_OK; }
HRESULT CCredentialEvents::SetFieldBitmap(ICredentialProviderCredential*, DWORD, HBITMAP) { return S_OK; }
HRESULT CCredentialEvents::SetFieldComboBoxSelectedItem(ICredentialProviderCredential*, DWORD, DWORD) { return S_OK; }
HRESULT CCredentialEvents::DeleteFieldComboBoxItem(ICredentialProviderCredential*, DWORD, DWORD) { return S_OK; }
HRESULT CCredentialEvents::AppendFieldComboBoxItem(ICredentialProviderCredential*, DWORD, LPCWSTR) { return S_OK; }
HRESULT CCredentialEvents::SetFieldSubmitButton(ICredentialProviderCredential*, DWORD, DWORD) { return S_OK; }

HRESULT CCredentialEvents::OnCreatingWindow(HWND* phwndOwner) {
  if (phwndOwner == nullptr) return E_POINTER;
  // The stand-in has no window to own a dialog.
  *phwndOwner = nullptr;
  return E_NOTIMPL;
}

HRESULT CCredentialEvents::BeginFieldUpdates() { return S_OK; }
HRESULT CCredentialEvents::EndFieldUpdates() { return S_OK; }
HRESULT CCredentialEvents::SetFieldOptions(ICredentialProviderCredential*, DWORD,
                                           CREDENTIAL_PROVIDER_CREDENTIAL_FIELD_OPTIONS) {
  return S_OK;
}

}  // namespace tavrin::logonui
