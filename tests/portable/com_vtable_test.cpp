// The COM surface is an ABI: LogonUI calls our objects, and we call its sinks, by vtable slot.
// These tests call through raw slots, by number, and check which declared method each reaches and
// that its arguments arrive, so a reordered declaration fails here and not on a logon screen.
#include <gtest/gtest.h>

#include <string>

#include "platform/com/credential_provider.h"

namespace tavrin {
namespace {

// Calls vtable slot `slot` of an interface pointer as a COM method with the given arguments.
template <typename Result, typename... Args, typename Interface>
Result CallSlot(Interface* object, std::size_t slot, Args... args) {
  using AnySlot = void (*)();
  using Method = Result(STDMETHODCALLTYPE*)(Interface*, Args...);
  AnySlot* table = *reinterpret_cast<AnySlot**>(object);
  return reinterpret_cast<Method>(table[slot])(object, args...);
}

// Records the method last called and its first number argument.
struct Recorder {
  std::string method;
  DWORD number = 0;
  HRESULT Hit(const char* name, DWORD value = 0) {
    method = name;
    number = value;
    return S_OK;
  }
};

// IUnknown's three methods of a recording fake (each fake holds a Recorder named recorder).
#define TAVRIN_RECORDING_UNKNOWN                                                                               \
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return recorder.Hit("QueryInterface"); } \
  ULONG STDMETHODCALLTYPE AddRef() override { return recorder.Hit("AddRef"), 2; }                              \
  ULONG STDMETHODCALLTYPE Release() override { return recorder.Hit("Release"), 1; }

class RecordingCredential : public ICredentialProviderCredential2 {
 public:
  Recorder recorder;
  virtual ~RecordingCredential() = default;
  TAVRIN_RECORDING_UNKNOWN
  HRESULT STDMETHODCALLTYPE Advise(ICredentialProviderCredentialEvents*) override { return recorder.Hit("Advise"); }
  HRESULT STDMETHODCALLTYPE UnAdvise() override { return recorder.Hit("UnAdvise"); }
  HRESULT STDMETHODCALLTYPE SetSelected(BOOL*) override { return recorder.Hit("SetSelected"); }
  HRESULT STDMETHODCALLTYPE SetDeselected() override { return recorder.Hit("SetDeselected"); }
  HRESULT STDMETHODCALLTYPE GetFieldState(DWORD id, CREDENTIAL_PROVIDER_FIELD_STATE*,
                                          CREDENTIAL_PROVIDER_FIELD_INTERACTIVE_STATE*) override {
    return recorder.Hit("GetFieldState", id);
  }
  HRESULT STDMETHODCALLTYPE GetStringValue(DWORD id, LPWSTR*) override { return recorder.Hit("GetStringValue", id); }
  HRESULT STDMETHODCALLTYPE GetBitmapValue(DWORD id, HBITMAP*) override { return recorder.Hit("GetBitmapValue", id); }
  HRESULT STDMETHODCALLTYPE GetCheckboxValue(DWORD id, BOOL*, LPWSTR*) override {
    return recorder.Hit("GetCheckboxValue", id);
  }
  HRESULT STDMETHODCALLTYPE GetSubmitButtonValue(DWORD id, DWORD*) override {
    return recorder.Hit("GetSubmitButtonValue", id);
  }
  HRESULT STDMETHODCALLTYPE GetComboBoxValueCount(DWORD id, DWORD*, DWORD*) override {
    return recorder.Hit("GetComboBoxValueCount", id);
  }
  HRESULT STDMETHODCALLTYPE GetComboBoxValueAt(DWORD id, DWORD, LPWSTR*) override {
    return recorder.Hit("GetComboBoxValueAt", id);
  }
  HRESULT STDMETHODCALLTYPE SetStringValue(DWORD id, LPCWSTR) override { return recorder.Hit("SetStringValue", id); }
  HRESULT STDMETHODCALLTYPE SetCheckboxValue(DWORD id, BOOL) override { return recorder.Hit("SetCheckboxValue", id); }
  HRESULT STDMETHODCALLTYPE SetComboBoxSelectedValue(DWORD id, DWORD) override {
    return recorder.Hit("SetComboBoxSelectedValue", id);
  }
  HRESULT STDMETHODCALLTYPE CommandLinkClicked(DWORD id) override { return recorder.Hit("CommandLinkClicked", id); }
  HRESULT STDMETHODCALLTYPE GetSerialization(CREDENTIAL_PROVIDER_GET_SERIALIZATION_RESPONSE*,
                                             CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION*, LPWSTR*,
                                             CREDENTIAL_PROVIDER_STATUS_ICON*) override {
    return recorder.Hit("GetSerialization");
  }
  HRESULT STDMETHODCALLTYPE ReportResult(NTSTATUS status, NTSTATUS, LPWSTR*,
                                         CREDENTIAL_PROVIDER_STATUS_ICON*) override {
    return recorder.Hit("ReportResult", static_cast<DWORD>(status));
  }
  HRESULT STDMETHODCALLTYPE GetUserSid(LPWSTR*) override { return recorder.Hit("GetUserSid"); }
};

TEST(ComVtable, CredentialSlotsFollowTheDocumentedOrder) {
  RecordingCredential credential;
  ICredentialProviderCredential2* p = &credential;
  Recorder& r = credential.recorder;
  void* out = nullptr;
  BOOL flag = FALSE;
  DWORD number = 0;
  LPWSTR text = nullptr;
  HBITMAP bitmap = nullptr;
  CREDENTIAL_PROVIDER_FIELD_STATE state{};
  CREDENTIAL_PROVIDER_FIELD_INTERACTIVE_STATE interactive{};
  CREDENTIAL_PROVIDER_GET_SERIALIZATION_RESPONSE response{};
  CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION serialization{};
  CREDENTIAL_PROVIDER_STATUS_ICON icon{};
  auto expect = [&](const char* method, DWORD value = 0) {
    EXPECT_EQ(r.method, method);
    EXPECT_EQ(r.number, value) << method;
  };
  CallSlot<HRESULT, REFIID, void**>(p, 0, IID_IUnknown, &out), expect("QueryInterface");
  CallSlot<ULONG>(p, 1), expect("AddRef");
  CallSlot<ULONG>(p, 2), expect("Release");
  CallSlot<HRESULT, ICredentialProviderCredentialEvents*>(p, 3, nullptr), expect("Advise");
  CallSlot<HRESULT>(p, 4), expect("UnAdvise");
  CallSlot<HRESULT, BOOL*>(p, 5, &flag), expect("SetSelected");
  CallSlot<HRESULT>(p, 6), expect("SetDeselected");
  CallSlot<HRESULT, DWORD, CREDENTIAL_PROVIDER_FIELD_STATE*, CREDENTIAL_PROVIDER_FIELD_INTERACTIVE_STATE*>(
      p, 7, 7, &state, &interactive),
      expect("GetFieldState", 7);
  CallSlot<HRESULT, DWORD, LPWSTR*>(p, 8, 8, &text), expect("GetStringValue", 8);
  CallSlot<HRESULT, DWORD, HBITMAP*>(p, 9, 9, &bitmap), expect("GetBitmapValue", 9);
  CallSlot<HRESULT, DWORD, BOOL*, LPWSTR*>(p, 10, 10, &flag, &text), expect("GetCheckboxValue", 10);
  CallSlot<HRESULT, DWORD, DWORD*>(p, 11, 11, &number), expect("GetSubmitButtonValue", 11);
  CallSlot<HRESULT, DWORD, DWORD*, DWORD*>(p, 12, 12, &number, &number), expect("GetComboBoxValueCount", 12);
  CallSlot<HRESULT, DWORD, DWORD, LPWSTR*>(p, 13, 13, 0, &text), expect("GetComboBoxValueAt", 13);
  CallSlot<HRESULT, DWORD, LPCWSTR>(p, 14, 14, nullptr), expect("SetStringValue", 14);
  CallSlot<HRESULT, DWORD, BOOL>(p, 15, 15, TRUE), expect("SetCheckboxValue", 15);
  CallSlot<HRESULT, DWORD, DWORD>(p, 16, 16, 1), expect("SetComboBoxSelectedValue", 16);
  CallSlot<HRESULT, DWORD>(p, 17, 17), expect("CommandLinkClicked", 17);
  CallSlot<HRESULT, CREDENTIAL_PROVIDER_GET_SERIALIZATION_RESPONSE*, CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION*,
           LPWSTR*, CREDENTIAL_PROVIDER_STATUS_ICON*>(p, 18, &response, &serialization, &text, &icon),
      expect("GetSerialization");
  CallSlot<HRESULT, NTSTATUS, NTSTATUS, LPWSTR*, CREDENTIAL_PROVIDER_STATUS_ICON*>(p, 19, 19, 0, &text, &icon),
      expect("ReportResult", 19);
  CallSlot<HRESULT, LPWSTR*>(p, 20, &text), expect("GetUserSid");
}

class RecordingProvider : public ICredentialProvider {
 public:
  Recorder recorder;
  virtual ~RecordingProvider() = default;
  TAVRIN_RECORDING_UNKNOWN
  HRESULT STDMETHODCALLTYPE SetUsageScenario(CREDENTIAL_PROVIDER_USAGE_SCENARIO scenario, DWORD) override {
    return recorder.Hit("SetUsageScenario", static_cast<DWORD>(scenario));
  }
  HRESULT STDMETHODCALLTYPE SetSerialization(const CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION*) override {
    return recorder.Hit("SetSerialization");
  }
  HRESULT STDMETHODCALLTYPE Advise(ICredentialProviderEvents*, UINT_PTR context) override {
    return recorder.Hit("Advise", static_cast<DWORD>(context));
  }
  HRESULT STDMETHODCALLTYPE UnAdvise() override { return recorder.Hit("UnAdvise"); }
  HRESULT STDMETHODCALLTYPE GetFieldDescriptorCount(DWORD*) override { return recorder.Hit("GetFieldDescriptorCount"); }
  HRESULT STDMETHODCALLTYPE GetFieldDescriptorAt(DWORD index, CREDENTIAL_PROVIDER_FIELD_DESCRIPTOR**) override {
    return recorder.Hit("GetFieldDescriptorAt", index);
  }
  HRESULT STDMETHODCALLTYPE GetCredentialCount(DWORD*, DWORD*, BOOL*) override {
    return recorder.Hit("GetCredentialCount");
  }
  HRESULT STDMETHODCALLTYPE GetCredentialAt(DWORD index, ICredentialProviderCredential**) override {
    return recorder.Hit("GetCredentialAt", index);
  }
};

TEST(ComVtable, ProviderSlotsFollowTheDocumentedOrder) {
  RecordingProvider provider;
  ICredentialProvider* p = &provider;
  Recorder& r = provider.recorder;
  DWORD number = 0;
  BOOL flag = FALSE;
  CREDENTIAL_PROVIDER_FIELD_DESCRIPTOR* descriptor = nullptr;
  ICredentialProviderCredential* credential = nullptr;
  auto expect = [&](const char* method, DWORD value = 0) {
    EXPECT_EQ(r.method, method);
    EXPECT_EQ(r.number, value) << method;
  };
  CallSlot<HRESULT, CREDENTIAL_PROVIDER_USAGE_SCENARIO, DWORD>(p, 3, CPUS_UNLOCK_WORKSTATION, 0),
      expect("SetUsageScenario", 2);
  CallSlot<HRESULT, const CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION*>(p, 4, nullptr), expect("SetSerialization");
  CallSlot<HRESULT, ICredentialProviderEvents*, UINT_PTR>(p, 5, nullptr, 5), expect("Advise", 5);
  CallSlot<HRESULT>(p, 6), expect("UnAdvise");
  CallSlot<HRESULT, DWORD*>(p, 7, &number), expect("GetFieldDescriptorCount");
  CallSlot<HRESULT, DWORD, CREDENTIAL_PROVIDER_FIELD_DESCRIPTOR**>(p, 8, 8, &descriptor),
      expect("GetFieldDescriptorAt", 8);
  CallSlot<HRESULT, DWORD*, DWORD*, BOOL*>(p, 9, &number, &number, &flag), expect("GetCredentialCount");
  CallSlot<HRESULT, DWORD, ICredentialProviderCredential**>(p, 10, 10, &credential), expect("GetCredentialAt", 10);
}

class RecordingCredentialEvents : public ICredentialProviderCredentialEvents2 {
 public:
  Recorder recorder;
  virtual ~RecordingCredentialEvents() = default;
  TAVRIN_RECORDING_UNKNOWN
  HRESULT STDMETHODCALLTYPE SetFieldState(ICredentialProviderCredential*, DWORD id,
                                          CREDENTIAL_PROVIDER_FIELD_STATE) override {
    return recorder.Hit("SetFieldState", id);
  }
  HRESULT STDMETHODCALLTYPE SetFieldInteractiveState(ICredentialProviderCredential*, DWORD id,
                                                     CREDENTIAL_PROVIDER_FIELD_INTERACTIVE_STATE) override {
    return recorder.Hit("SetFieldInteractiveState", id);
  }
  HRESULT STDMETHODCALLTYPE SetFieldString(ICredentialProviderCredential*, DWORD id, LPCWSTR) override {
    return recorder.Hit("SetFieldString", id);
  }
  HRESULT STDMETHODCALLTYPE SetFieldCheckbox(ICredentialProviderCredential*, DWORD id, BOOL, LPCWSTR) override {
    return recorder.Hit("SetFieldCheckbox", id);
  }
  HRESULT STDMETHODCALLTYPE SetFieldBitmap(ICredentialProviderCredential*, DWORD id, HBITMAP) override {
    return recorder.Hit("SetFieldBitmap", id);
  }
  HRESULT STDMETHODCALLTYPE SetFieldComboBoxSelectedItem(ICredentialProviderCredential*, DWORD id, DWORD) override {
    return recorder.Hit("SetFieldComboBoxSelectedItem", id);
  }
  HRESULT STDMETHODCALLTYPE DeleteFieldComboBoxItem(ICredentialProviderCredential*, DWORD id, DWORD) override {
    return recorder.Hit("DeleteFieldComboBoxItem", id);
  }
  HRESULT STDMETHODCALLTYPE AppendFieldComboBoxItem(ICredentialProviderCredential*, DWORD id, LPCWSTR) override {
    return recorder.Hit("AppendFieldComboBoxItem", id);
  }
  HRESULT STDMETHODCALLTYPE SetFieldSubmitButton(ICredentialProviderCredential*, DWORD id, DWORD) override {
    return recorder.Hit("SetFieldSubmitButton", id);
  }
  HRESULT STDMETHODCALLTYPE OnCreatingWindow(HWND*) override { return recorder.Hit("OnCreatingWindow"); }
  HRESULT STDMETHODCALLTYPE BeginFieldUpdates() override { return recorder.Hit("BeginFieldUpdates"); }
  HRESULT STDMETHODCALLTYPE EndFieldUpdates() override { return recorder.Hit("EndFieldUpdates"); }
  HRESULT STDMETHODCALLTYPE SetFieldOptions(ICredentialProviderCredential*, DWORD id,
                                            CREDENTIAL_PROVIDER_CREDENTIAL_FIELD_OPTIONS) override {
    return recorder.Hit("SetFieldOptions", id);
  }
};

TEST(ComVtable, CredentialEventSlotsFollowTheDocumentedOrder) {
  RecordingCredentialEvents events;
  ICredentialProviderCredentialEvents2* p = &events;
  Recorder& r = events.recorder;
  using Tile = ICredentialProviderCredential*;
  HWND window = nullptr;
  auto expect = [&](const char* method, DWORD value = 0) {
    EXPECT_EQ(r.method, method);
    EXPECT_EQ(r.number, value) << method;
  };
  CallSlot<HRESULT, Tile, DWORD, CREDENTIAL_PROVIDER_FIELD_STATE>(p, 3, nullptr, 3, CPFS_HIDDEN),
      expect("SetFieldState", 3);
  CallSlot<HRESULT, Tile, DWORD, CREDENTIAL_PROVIDER_FIELD_INTERACTIVE_STATE>(p, 4, nullptr, 4, CPFIS_NONE),
      expect("SetFieldInteractiveState", 4);
  CallSlot<HRESULT, Tile, DWORD, LPCWSTR>(p, 5, nullptr, 5, nullptr), expect("SetFieldString", 5);
  CallSlot<HRESULT, Tile, DWORD, BOOL, LPCWSTR>(p, 6, nullptr, 6, FALSE, nullptr), expect("SetFieldCheckbox", 6);
  CallSlot<HRESULT, Tile, DWORD, HBITMAP>(p, 7, nullptr, 7, nullptr), expect("SetFieldBitmap", 7);
  CallSlot<HRESULT, Tile, DWORD, DWORD>(p, 8, nullptr, 8, 0), expect("SetFieldComboBoxSelectedItem", 8);
  CallSlot<HRESULT, Tile, DWORD, DWORD>(p, 9, nullptr, 9, 0), expect("DeleteFieldComboBoxItem", 9);
  CallSlot<HRESULT, Tile, DWORD, LPCWSTR>(p, 10, nullptr, 10, nullptr), expect("AppendFieldComboBoxItem", 10);
  CallSlot<HRESULT, Tile, DWORD, DWORD>(p, 11, nullptr, 11, 0), expect("SetFieldSubmitButton", 11);
  CallSlot<HRESULT, HWND*>(p, 12, &window), expect("OnCreatingWindow");
  CallSlot<HRESULT>(p, 13), expect("BeginFieldUpdates");
  CallSlot<HRESULT>(p, 14), expect("EndFieldUpdates");
  CallSlot<HRESULT, Tile, DWORD, CREDENTIAL_PROVIDER_CREDENTIAL_FIELD_OPTIONS>(p, 15, nullptr, 15, CPCFO_NONE),
      expect("SetFieldOptions", 15);
}

}  // namespace
}  // namespace tavrin
