#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "limit_options.h"
#include "platform/com/credential_provider.h"
#include "platform/wide_text.h"
#include "serialization_reader.h"
#include "server_readiness.h"
#include "tile_image.h"
#include "windows_passwords.h"

namespace tavrin::logonui {

// One field of the tile as LogonUI read it: the provider's descriptor, then the tile's state and
// string value (empty where the call failed or gave no text).
struct FieldView {
  DWORD id = 0;
  CREDENTIAL_PROVIDER_FIELD_TYPE type = CPFT_INVALID;
  std::optional<WideString> label;
  std::optional<CREDENTIAL_PROVIDER_FIELD_STATE> state;
  std::optional<CREDENTIAL_PROVIDER_FIELD_INTERACTIVE_STATE> interactive;
  std::optional<WideString> value;
  std::optional<TileImage> image;  // a tile image field's bitmap
};

// One enumeration: GetCredentialCount's answer and the default tile's fields.
struct TileView {
  DWORD count = 0;
  DWORD defaultIndex = CREDENTIAL_PROVIDER_NO_DEFAULT;
  bool autoLogon = false;
  bool haveTile = false;  // GetCredentialAt gave the tile the fields were read from
  std::vector<FieldView> fields;
};

// One GetSerialization and what its buffer holds.
struct SerializationView {
  HRESULT result = E_UNEXPECTED;
  CREDENTIAL_PROVIDER_GET_SERIALIZATION_RESPONSE response = CPGSR_NO_CREDENTIAL_NOT_FINISHED;
  bool hasBuffer = false;
  ULONG package = 0;
  CLSID providerClassId{};
  std::vector<BYTE> bytes;
  LogonContents logon;
  std::optional<WideString> statusText;
  // The system calls the module made during GetSerialization that the host's stand-ins answered
  // (the system lacks them: Wine); empty where the system answered every one.
  std::vector<std::string> standIns;

  bool ReturnsCredential() const { return SUCCEEDED(result) && response == CPGSR_RETURN_CREDENTIAL_FINISHED; }
};

// The module's servers as the host found them once they had their chance to start.
struct ServersView {
  ServerStatus status;
  std::string problem;       // why not all listen (ServersProblem); empty when they do
  std::string bluetoothOff;  // why the module has no Bluetooth, in words (BluetoothOffReason); empty when it may
  std::string udpOff;        // why the module answers no discovery (its settings); empty when it does
  std::string serversOff;    // why the module starts no server at all (another session); empty when it may
  std::vector<std::string> settingsProblems;  // each wrong value of the module's settings, kept at its default
  // The computer name goes out to phones otherwise than it is spelled (ReplyNameProblem); empty when not.
  std::string computerNameProblem;
  // Why the module's credential store cannot be used, so every account command gets -2; empty when it can.
  std::string storeProblem;
};

// The faults the host plays, as a real PC would meet them (its fault options).
struct FaultsView {
  unsigned logonDelaySeconds = 0;          // each logon takes this long before ReportResult
  std::optional<LogonVerdict> logonFails;  // every logon fails with these statuses
  std::string storeUnusable;               // the file put where the records folder belongs; empty: none
  std::vector<LimitOption> limits;         // the module's limits made smaller
};

// The host's answer to a serialized logon, and what the tile said when ReportResult told it.
struct LogonView {
  std::string user;  // DOMAIN\user
  LogonVerdict verdict;
  HRESULT reportResult = E_UNEXPECTED;
  std::optional<WideString> statusText;
  CREDENTIAL_PROVIDER_STATUS_ICON statusIcon = CPSI_NONE;

  bool Succeeded() const { return NtSuccess(verdict.status); }
};

// One event the module wrote to the Windows Event Log (source "Tavrin", Application log).
struct WindowsEventView {
  std::uint32_t id = 0;
  bool warning = false;  // else information
  std::vector<std::string> strings;
};

// Where the host's events go: JSON lines or the readable view.
class EventWriter {
 public:
  virtual ~EventWriter() = default;
  virtual void Ready(const std::string& computerName, const std::string& dataDir, const ServersView& servers,
                     const FaultsView& faults) = 0;
  virtual void Tile(const TileView& tile) = 0;
  virtual void CredentialsChanged() = 0;
  virtual void Serialization(const SerializationView& serialization) = 0;
  // The host stopped short of GetSerialization; reason says why (its stand-in for the system's
  // password protection could not be put in place).
  virtual void SerializationSkipped(const std::string& reason) = 0;
  virtual void CommandLinkClicked(DWORD fieldId, HRESULT result) = 0;
  // The logon's outcome, after ReportResult: a logon, or a failed one.
  virtual void Logon(const LogonView& logon) = 0;
  virtual void WindowsEvent(const WindowsEventView& event) = 0;
  // The host let the module go; moduleUnloaded: its DllCanUnloadNow allowed the unload, once its
  // threads had ended.
  virtual void Shutdown(bool moduleUnloaded) = 0;
};

}  // namespace tavrin::logonui
