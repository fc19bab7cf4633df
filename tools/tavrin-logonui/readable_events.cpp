#include "readable_events.h"

#include <string>
#include <vector>

#include "display_text.h"
#include "logon_failures.h"
#include "surface_names.h"

namespace tavrin::logonui {

namespace {

constexpr int kImageColumns = 24;
constexpr char kRule[] = "────────────────────────────────────────────────────────────";

bool ShownWhenSelected(const FieldView& field) {
  return field.state && (*field.state == CPFS_DISPLAY_IN_SELECTED_TILE || *field.state == CPFS_DISPLAY_IN_BOTH);
}

std::string ValueOf(const FieldView& field) { return field.value ? DisplayUtf8(*field.value) : std::string(); }

const char* ScreenName(std::uint32_t messageType) {
  return messageType == 7 ? "unlock" : messageType == 2 ? "interactive logon" : "logon";
}

std::vector<std::string> FaultLines(const FaultsView& faults) {
  std::vector<std::string> lines;
  if (faults.logonDelaySeconds > 0) {
    lines.push_back("each logon takes " + std::to_string(faults.logonDelaySeconds) +
                    " s, during which a further unlock is refused");
  }
  if (faults.logonFails) {
    lines.push_back("every logon fails: " + LogonFailureWords(*faults.logonFails) + " (" +
                    HresultText(faults.logonFails->status) + "/" + HresultText(faults.logonFails->substatus) + ")");
  }
  if (!faults.storeUnusable.empty()) {
    lines.push_back("the store is unusable: a file stands where the records folder belongs (" + faults.storeUnusable +
                    ")");
  }
  for (const LimitOption& limit : faults.limits) {
    lines.push_back("the module's limit " + std::string(LimitOptionName(limit.limit)) + " is " +
                    std::to_string(limit.value));
  }
  return lines;
}

class ReadableEventWriter final : public EventWriter {
 public:
  ReadableEventWriter(std::FILE* out, bool color) : out_(out), color_(color) {}

  void Ready(const std::string& computerName, const std::string& dataDir, const ServersView& servers,
             const FaultsView& faults) override {
    for (const std::string& fault : FaultLines(faults)) Line("Fault played: " + fault + ".");
    for (const std::string& problem : servers.settingsProblems) Line("Settings: " + problem + ".");
    if (!servers.computerNameProblem.empty()) Line("Note: " + servers.computerNameProblem + ".");
    if (!servers.storeProblem.empty()) Line("Every account command gets -2: " + servers.storeProblem + ".");
    if (!servers.serversOff.empty()) {
      Line("LogonUI stand-in on computer " + computerName + " (data in " + dataDir + "): " + servers.serversOff + ".");
      Line("The tile is shown all the same, as LogonUI shows it; Ctrl+C stops.");
      return;
    }
    if (servers.problem.empty()) {
      Line("LogonUI stand-in: the module's servers run on computer " + computerName + " (data in " + dataDir + ").");
      if (!servers.udpOff.empty()) Line(servers.udpOff);
      if (!servers.bluetoothOff.empty()) Line(servers.bluetoothOff);
      Line("Waiting for a phone; Ctrl+C stops.");
      return;
    }
    const auto state = [](std::optional<bool> up) { return !up ? "not seen" : *up ? "listening" : "not listening"; };
    Line("LogonUI stand-in on computer " + computerName + " (data in " + dataDir +
         "): the module's servers are not all up.");
    Line(std::string("  TCP 4009: ") + state(servers.status.tcp) + ", UDP 4009: " + state(servers.status.udp) +
         ", Bluetooth: " + state(servers.status.bluetooth));
    Line("  " + servers.problem);
    if (!servers.udpOff.empty()) Line(servers.udpOff);
    if (!servers.bluetoothOff.empty()) Line(servers.bluetoothOff);
    Line("The tile is shown all the same, as LogonUI shows it; Ctrl+C stops.");
  }

  void Tile(const TileView& tile) override {
    Line(kRule);
    if (!tile.haveTile) {
      Line("  (the provider gave no tile)");
    }
    bool titled = false;
    for (const FieldView& field : tile.fields) {
      if (!tile.haveTile || !ShownWhenSelected(field)) continue;
      const std::string value = ValueOf(field);
      switch (field.type) {
        case CPFT_TILE_IMAGE:
          if (field.image) {
            for (const std::string& line : RenderBlocks(*field.image, kImageColumns, color_)) Line("  " + line);
          } else {
            Line("  [no image]");
          }
          break;
        case CPFT_LARGE_TEXT:
          if (!value.empty()) Line(std::string(titled ? "  " : "\n  ") + value);
          titled = true;
          break;
        case CPFT_SMALL_TEXT:
          if (!value.empty()) Line("  " + value);
          break;
        case CPFT_COMMAND_LINK:
          if (!value.empty()) Line("  [" + value + "]");
          break;
        case CPFT_SUBMIT_BUTTON:
          Line("  (" + value + ")");
          break;
        default:
          Line("  " + FieldTypeName(field.type) + ": " + value);
          break;
      }
    }
    if (tile.autoLogon) Line("  -> LogonUI logs on with this tile at once");
    Line(kRule);
    std::fflush(out_);
  }

  void CredentialsChanged() override { Line("The provider's credentials changed: LogonUI enumerates its tile again."); }

  void Serialization(const SerializationView& s) override {
    if (!s.ReturnsCredential()) {
      Line("GetSerialization gave no credential (" + HresultText(s.result) + ", " +
           SerializationResponseName(s.response) + "): no logon.");
      return;
    }
    std::string line = "GetSerialization: ";
    line += s.logon.messageType ? std::string(ScreenName(*s.logon.messageType)) + " (message type " +
                                      std::to_string(*s.logon.messageType) + ")"
                                : std::string("packed credentials");
    line += " for " + QualifiedUser(s.logon) + " (package " + std::to_string(s.package) + ", provider " +
            GuidText(s.providerClassId) + ", " + std::to_string(s.bytes.size()) + " bytes";
    // Only the length: even part of an unsalted digest of a password helps whoever guesses it.
    if (s.logon.passwordLength) {
      line += ", a password of " + std::to_string(*s.logon.passwordLength) + " characters";
      if (s.logon.passwordProtection == PasswordProtection::HostStandIn)
        line += " protected by the host's stand-in for CredProtectW, which this system lacks, not by Windows";
    } else {
      line += ", a password the host cannot unprotect";
    }
    Line(line + ")");
    if (!s.standIns.empty()) {
      std::string calls;
      for (const std::string& call : s.standIns) calls += (calls.empty() ? "" : ", ") + call;
      Line("  The host stood in for " + calls + ", which this system lacks: a logon only this host can answer.");
    }
  }

  void SerializationSkipped(const std::string& reason) override {
    Line("GetSerialization not called: the host's stand-ins for the calls this system lacks are not in place (" +
         reason + "), so no logon.");
  }

  void CommandLinkClicked(DWORD fieldId, HRESULT result) override {
    Line("Clicked the tile's link in field " + std::to_string(fieldId) + " (" + HresultText(result) + ").");
  }

  void Logon(const LogonView& logon) override {
    if (logon.Succeeded()) {
      Line("Logged on as " + logon.user + (logon.verdict.checked ? " (the Windows password matches)." : "."));
      return;
    }
    const LogonVerdict& verdict = logon.verdict;
    const std::string substatus =
        verdict.substatus == kStatusSuccess
            ? std::string()
            : ", substatus " + NtStatusName(verdict.substatus) + " " + HresultText(verdict.substatus);
    Line("Logon failed for " + logon.user + ": " + LogonFailureWords(verdict) + " (" + NtStatusName(verdict.status) +
         " " + HresultText(verdict.status) + substatus + "); told the tile through ReportResult (" +
         HresultText(logon.reportResult) + ").");
    if (logon.statusText && !logon.statusText->empty()) {
      Line("  The tile says: " + DisplayUtf8(*logon.statusText) + " (" + StatusIconName(logon.statusIcon) + ")");
    }
  }

  void WindowsEvent(const WindowsEventView& e) override {
    std::string strings;
    for (const std::string& text : e.strings) strings += (strings.empty() ? "" : " | ") + text;
    Line("Event Log (Application, Tavrin): event " + std::to_string(e.id) + ", " +
         (e.warning ? "warning" : "information") + (strings.empty() ? "" : ": " + strings));
  }

  void Shutdown(bool moduleUnloaded) override {
    Line(moduleUnloaded ? "LogonUI stand-in stopped; the module was unloaded."
                        : "LogonUI stand-in stopped; the module stays loaded.");
  }

 private:
  void Line(const std::string& text) {
    std::fputs(text.c_str(), out_);
    std::fputc('\n', out_);
    std::fflush(out_);
  }

  std::FILE* out_;
  bool color_;
};

}  // namespace

std::unique_ptr<EventWriter> MakeReadableEventWriter(std::FILE* out, bool color) {
  return std::make_unique<ReadableEventWriter>(out, color);
}

}  // namespace tavrin::logonui
