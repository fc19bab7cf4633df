#include "json_events.h"

#include <nlohmann/json.hpp>

#include "display_text.h"
#include "surface_names.h"

namespace tavrin::logonui {

namespace {

using Json = nlohmann::ordered_json;

Json Text(const std::optional<WideString>& text) { return text ? Json(DisplayUtf8(*text)) : Json(nullptr); }

std::string Hex(const std::vector<BYTE>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (BYTE b : bytes) {
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 0x0F]);
  }
  return text;
}

// Every key always there, null for a fault not played.
Json Faults(const FaultsView& faults) {
  Json limits = Json::object();
  for (const LimitOption& limit : faults.limits) limits[std::string(LimitOptionName(limit.limit))] = limit.value;
  const Json logonFails = faults.logonFails ? Json{{"status", HresultText(faults.logonFails->status)},
                                                   {"substatus", HresultText(faults.logonFails->substatus)}}
                                            : Json(nullptr);
  return {{"logonDelaySeconds", faults.logonDelaySeconds > 0 ? Json(faults.logonDelaySeconds) : Json(nullptr)},
          {"logonFails", logonFails},
          {"storeUnusable", faults.storeUnusable.empty() ? Json(nullptr) : Json(faults.storeUnusable)},
          {"limits", limits.empty() ? Json(nullptr) : limits}};
}

class JsonEventWriter final : public EventWriter {
 public:
  explicit JsonEventWriter(std::FILE* out) : out_(out) {}

  void Ready(const std::string& computerName, const std::string& dataDir, const ServersView& servers,
             const FaultsView& faults) override {
    const ServerStatus& status = servers.status;
    const Json bluetooth = status.bluetooth ? Json(*status.bluetooth) : Json(nullptr);
    Write({{"event", "ready"},
           {"computerName", computerName},
           {"dataDir", dataDir},
           {"servers", {{"tcp", status.tcp}, {"udp", status.udp}, {"bluetooth", bluetooth}}},
           {"serversProblem", servers.problem.empty() ? Json(nullptr) : Json(servers.problem)},
           {"bluetoothOff", servers.bluetoothOff.empty() ? Json(nullptr) : Json(servers.bluetoothOff)},
           {"udpOff", servers.udpOff.empty() ? Json(nullptr) : Json(servers.udpOff)},
           {"serversOff", servers.serversOff.empty() ? Json(nullptr) : Json(servers.serversOff)},
           {"settingsProblems", servers.settingsProblems.empty() ? Json(nullptr) : Json(servers.settingsProblems)},
           {"computerNameProblem",
            servers.computerNameProblem.empty() ? Json(nullptr) : Json(servers.computerNameProblem)},
           {"storeProblem", servers.storeProblem.empty() ? Json(nullptr) : Json(servers.storeProblem)},
           {"faults", Faults(faults)}});
  }

  void Tile(const TileView& tile) override {
    Json fields = Json::array();
    for (const FieldView& field : tile.fields) {
      fields.push_back(
          {{"id", field.id},
           {"type", FieldTypeName(field.type)},
           {"label", Text(field.label)},
           {"state", field.state ? Json(FieldStateName(*field.state)) : Json(nullptr)},
           {"interactive", field.interactive ? Json(InteractiveStateName(*field.interactive)) : Json(nullptr)},
           {"value", Text(field.value)}});
    }
    // CREDENTIAL_PROVIDER_NO_DEFAULT is (DWORD)-1.
    const Json defaultIndex = tile.defaultIndex == CREDENTIAL_PROVIDER_NO_DEFAULT
                                  ? Json(-1)
                                  : Json(static_cast<std::int64_t>(tile.defaultIndex));
    Write({{"event", "tile"},
           {"fields", std::move(fields)},
           {"count", tile.count},
           {"default", defaultIndex},
           {"autoLogon", tile.autoLogon}});
  }

  void CredentialsChanged() override { Write({{"event", "credentials-changed"}}); }

  void Serialization(const SerializationView& s) override {
    const auto orNull = [&s](auto value) { return s.hasBuffer ? Json(value) : Json(nullptr); };
    const LogonContents& logon = s.logon;
    Write({{"event", "serialization"},
           {"hresult", HresultText(s.result)},
           {"response", SerializationResponseName(s.response)},
           {"package", orNull(s.package)},
           {"clsid", orNull(GuidText(s.providerClassId))},
           {"messageType", logon.messageType ? Json(*logon.messageType) : Json(nullptr)},
           {"domain", Text(logon.domain)},
           {"user", Text(logon.user)},
           {"passwordSha256", logon.passwordSha256 ? Json(*logon.passwordSha256) : Json(nullptr)},
           {"passwordProtection",
            logon.passwordProtection ? Json(PasswordProtectionName(*logon.passwordProtection)) : Json(nullptr)},
           {"standIns", s.standIns.empty() ? Json(nullptr) : Json(s.standIns)},
           {"bytes", orNull(Hex(s.bytes))}});
  }

  void SerializationSkipped(const std::string& reason) override {
    Write({{"event", "serialization-skipped"}, {"reason", reason}});
  }

  void CommandLinkClicked(DWORD fieldId, HRESULT result) override {
    Write({{"event", "command-link-clicked"}, {"id", fieldId}, {"hresult", HresultText(result)}});
  }

  void Logon(const LogonView& logon) override {
    if (logon.Succeeded()) {
      Write({{"event", "logon"}, {"user", logon.user}, {"passwordChecked", logon.verdict.checked}});
      return;
    }
    Write({{"event", "logon-failed"},
           {"user", logon.user},
           {"status", HresultText(logon.verdict.status)},
           {"substatus", HresultText(logon.verdict.substatus)},
           {"reportResult", HresultText(logon.reportResult)},
           {"statusText", Text(logon.statusText)},
           {"statusIcon", StatusIconName(logon.statusIcon)}});
  }

  void WindowsEvent(const WindowsEventView& e) override {
    Write({{"event", "windows-event"},
           {"id", e.id},
           {"type", e.warning ? "warning" : "information"},
           {"strings", e.strings}});
  }

  void Shutdown(bool moduleUnloaded) override { Write({{"event", "shutdown"}, {"moduleUnloaded", moduleUnloaded}}); }

 private:
  void Write(const Json& event) {
    // Texts from the module are shown even when they are not valid UTF-8.
    const std::string line = event.dump(-1, ' ', false, Json::error_handler_t::replace);
    std::fputs(line.c_str(), out_);
    std::fputc('\n', out_);
    std::fflush(out_);
  }

  std::FILE* out_;
};

}  // namespace

std::unique_ptr<EventWriter> MakeJsonEventWriter(std::FILE* out) { return std::make_unique<JsonEventWriter>(out); }

}  // namespace tavrin::logonui
