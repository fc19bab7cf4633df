// tavrin-logonui: the LogonUI stand-in. Loads the credential provider module as LogonUI does, shows
// its tile, and logs on when a phone unlocks the PC.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <thread>

#include "base/build_settings.h"
#include "discovery/server_identity.h"
#include "display_text.h"
#include "fixed_identity.h"
#include "host_system.h"
#include "input_end_watch.h"
#include "json_events.h"
#include "limit_options.h"
#include "logon_failures.h"
#include "logonui_host.h"
#include "loopback_setting.h"
#include "module_setting.h"
#include "platform/console_session.h"
#include "platform/files.h"
#include "platform/winapi/system_api.h"
#include "platform/winapi/windows_text.h"
#include "readable_events.h"
#include "server_readiness.h"
#include "servers/server_group.h"
#include "servers_problem.h"
#include "settings_reading.h"
#include "standin_services.h"
#include "stop_signals.h"
#include "store/credential_store.h"
#include "store/store_condition.h"
#include "unusable_store.h"
#include "windows_passwords.h"

namespace {

namespace fs = std::filesystem;
using namespace tavrin::logonui;
using Clock = std::chrono::steady_clock;

#if defined(_WIN32)
constexpr char kModuleFileName[] = "TavrinCredentialProvider.dll";
#else
constexpr char kModuleFileName[] = "libTavrinCredentialProvider.so";
#endif

// How long the module's servers may take to come up before the host gives up.
// How long the module's servers get to start before the host reports what listens. A server whose
// port another program holds is not waited for, nor one still down this long after another came up
// (its set-up takes milliseconds; it has failed).
constexpr auto kServerStartLimit = std::chrono::seconds(20);
constexpr auto kLaggingServerLimit = std::chrono::seconds(3);
constexpr auto kFirstReadinessPause = std::chrono::microseconds(250);
constexpr auto kLongestReadinessPause = std::chrono::milliseconds(2);

struct Options {
  std::string dataDir;
  std::string computerName;
  std::string scenario = "logon";
  std::vector<std::string> users;
  bool enableLogs = false;
  std::string module;
  bool once = false;
  bool exitWhenIdle = false;
  bool stopAtInputEnd = false;
  std::optional<DWORD> clickLink;
  std::vector<std::string> settings;  // NAME=VALUE, stored before the module is loaded
  bool json = false;
  std::string windowsPasswords;  // a file of ACCOUNT=PASSWORD lines, or "-" for the standard input
  bool noLoopback = false;
  std::string identity;  // a folder holding a fixed PC identity (test material)
  // Faults a real PC meets, played on demand.
  unsigned logonDelaySeconds = 0;
  std::string logonFails;
  bool storeUnusable = false;
  std::vector<std::string> limits;  // NAME=N
};

// The longest --logon-delay: far beyond any logon. Past 30 s the module's hold on an unlock lapses
// (kHandOffHold), as it does on a PC whose logon hangs, and a further unlock is admitted again.
constexpr unsigned kLongestLogonDelaySeconds = 3600;

int Fail(const std::string& message) {
  std::cerr << "tavrin-logonui: " << message << "\n";
  return 1;
}

fs::path DefaultModule() {
  const fs::path beside = ExecutableFolder() / kModuleFileName;
  std::error_code error;
  if (fs::exists(beside, error)) return beside;
#ifdef TAVRIN_LOGONUI_BUILT_MODULE
  return TAVRIN_LOGONUI_BUILT_MODULE;
#else
  return beside;
#endif
}

tavrin::WideString ComputerName() {
  WCHAR name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  if (!GetComputerNameW(name, &size)) return {};
  return tavrin::ToWideString(name);
}

// The data folder is the working directory and, on Linux, stands for ProgramData, so the module's
// data folder is DIR/Tavrin and its credential folder DIR/Tavrin Credentials. On Windows the
// module keeps to the system's ProgramData: programData says which folder the module uses.
bool EnterDataFolder(const Options& options, fs::path& folder, fs::path& programData, std::string& error) {
  std::error_code failure;
  folder = options.dataDir.empty() ? DefaultDataFolder() : fs::path(options.dataDir);
  fs::create_directories(folder, failure);
  folder = fs::weakly_canonical(fs::absolute(folder, failure), failure);
  if (!failure) fs::current_path(folder, failure);
  if (failure) {
    error = "cannot use the data folder " + folder.string() + ": " + failure.message();
    return false;
  }
  SetEnvironment("PROGRAMDATA", folder.string());
  // The stand-in machine's data-protection secret, unless the environment names one.
  if (!Environment("TAVRIN_MACHINE_SECRET"))
    SetEnvironment("TAVRIN_MACHINE_SECRET", (folder / "machine-secret").string());
  programData = ModuleProgramData(folder);
  if (programData.empty()) {
    error = "the system names no ProgramData folder";
    return false;
  }
  if (options.enableLogs) {
    // As an administrator switches logging on: the file's presence is the switch. The folder and the
    // file are made as the module makes its own (owner-only), so switching logs on widens nothing.
    fs::create_directories(programData, failure);
    const std::u8string productUtf8 = (programData / "Tavrin").u8string();
    tavrin::WideString product;
    if (tavrin::FromUtf8(std::string(productUtf8.begin(), productUtf8.end()), product)) {
      tavrin::MakeFolder(product, tavrin::FolderAccess::OwnerOnly);
      tavrin::OpenFile(product + tavrin::kPathSeparator + u"enable_logs.log", tavrin::FileAccess::ReadWrite,
                       tavrin::FileDisposition::OpenAlways);
    }
  }
  return true;
}

// The Windows passwords the host checks logons against, from a file or the standard input: never
// from the command line, which other users of the machine can read.
bool ReadPasswordsOption(const Options& options, WindowsPasswords& passwords, std::string& error) {
  if (options.windowsPasswords.empty()) return true;
  if (options.windowsPasswords == "-") {
    if (options.stopAtInputEnd) {
      error = "--windows-passwords - and --stop-at-input-end both want the standard input: name a file instead";
      return false;
    }
    return ReadWindowsPasswords(stdin, passwords, error);
  }
  std::FILE* file = OpenForReading(fs::path(options.windowsPasswords));
  if (file == nullptr) {
    error = "cannot open the Windows passwords file " + options.windowsPasswords;
    return false;
  }
  const bool read = ReadWindowsPasswords(file, passwords, error);
  std::fclose(file);
  return read;
}

// The fault options, checked before anything starts: a wrong one ends the host with no event.
bool ReadFaultOptions(const Options& options, FaultsView& faults, std::string& error) {
  faults.logonDelaySeconds = options.logonDelaySeconds;
  if (!options.logonFails.empty()) {
    LogonVerdict verdict;
    if (!ParseLogonFailure(options.logonFails, verdict, error)) return false;
    faults.logonFails = verdict;
  }
  for (const std::string& assignment : options.limits) {
    LimitOption limit;
    if (!ParseLimitOption(assignment, limit, error)) return false;
    faults.limits.push_back(limit);
  }
  return true;
}

// A test-only way to shorten the servers' 60 s idle time-out; on Linux the module reads it from the
// process's stand-in runtime (platform/test_settings.h) when a provider is created.
void ApplyTestSettings() {
  if (const auto phones = Environment("TAVRIN_TEST_UNBOUNDED_PHONES")) SetModuleUnboundedPhone(*phones);
  if (Environment("TAVRIN_TEST_OUTSIDE_CONSOLE_SESSION")) SetModuleOutsideConsoleSession();
  const auto value = Environment("TAVRIN_TEST_PEER_IDLE_TIMEOUT_MS");
  if (!value) return;
  try {
    const unsigned long milliseconds = std::stoul(*value);
    if (milliseconds > 0 && milliseconds <= tavrin::kPeerIdleTimeoutMilliseconds) {
      SetModulePeerIdleTimeout(static_cast<std::uint32_t>(milliseconds));
    }
  } catch (const std::exception&) {
  }
}

// Waits until every server listens, or the host knows enough: the ports' other holders were read
// before the module started. The servers are up a few milliseconds after the module starts them and
// the system announces no socket of this process starting to listen, so the sockets are read again
// after kFirstReadinessPause, then after twice the last pause up to kLongestReadinessPause: a read
// costs tens of microseconds where the kernel lists the port's sockets by state (Linux), so the
// ready event follows the last server within about 2 ms. A pause is never shorter than the read
// before it, so where a read is slow (the text tables, Wine) reading takes at most half the time.
// A server the module's settings switched off is not waited for, nor any outside the console session.
ServerStatus WaitForServers(const std::atomic<bool>& stopRequested, const ServersFindings& before,
                            const tavrin::ModuleSettings& module) {
  if (!tavrin::InConsoleSession()) {
    ServerStatus none;
    none.allSwitchedOff = true;
    return none;
  }
  const auto start = Clock::now();
  std::optional<Clock::time_point> firstUp;
  ServerStatus status;
  std::chrono::microseconds pause = kFirstReadinessPause;
  while (!stopRequested.load()) {
    const auto readStart = Clock::now();
    const ServerStatus read = ReadServerStatus(tavrin::kServerPort);
    status = ServerStatus{read.tcp, read.udp, module.bluetooth ? read.bluetooth : std::nullopt, !module.discovery};
    if (status.AllUp()) break;
    const auto now = Clock::now();
    const bool tcpSettled = status.tcp || !before.tcpHolder.empty();
    const bool udpSettled = status.udp || status.udpSwitchedOff || !before.udpHolder.empty();
    if (tcpSettled && udpSettled && status.bluetooth.value_or(true)) break;
    if ((status.tcp || status.udp || status.bluetooth.value_or(false)) && !firstUp) firstUp = now;
    if (firstUp && now - *firstUp > kLaggingServerLimit) break;
    if (now - start > kServerStartLimit) break;
    std::this_thread::sleep_for(std::max<Clock::duration>(pause, now - readStart));
    pause = std::min<std::chrono::microseconds>(pause * 2, kLongestReadinessPause);
  }
  return status;
}

// A folder the module must write into, when it cannot: the data folder (or, before the module made
// it, ProgramData) and the working directory, which holds the credential folder.
std::string UnwritableFolder(const fs::path& programData, const fs::path& workingFolder) {
  std::error_code error;
  const fs::path data = programData / "Tavrin";
  for (const fs::path& folder : {fs::exists(data, error) ? data : programData, workingFolder}) {
    const fs::path probe = folder / ".tavrin-logonui-write-probe";
    bool written = false;
    {
      std::ofstream out(probe, std::ios::binary | std::ios::trunc);
      written = static_cast<bool>(out << 'x') && static_cast<bool>(out.flush());
    }
    fs::remove(probe, error);
    if (!written) {
      const std::u8string text = folder.u8string();
      return std::string(text.begin(), text.end());
    }
  }
  return {};
}

// Why the module's credential store cannot serve, by the module's own check of its folder (the
// working directory's CredentialStore::DefaultFolder), made once the module has opened it; empty when it can.
std::string StoreProblem(const fs::path& workingFolder) {
  const std::u8string text = workingFolder.u8string();
  tavrin::WideString folder;
  if (!tavrin::FromUtf8(std::string(text.begin(), text.end()), folder)) return {};
  folder += tavrin::kPathSeparator + tavrin::CredentialStore::DefaultFolder();
  return tavrin::StoreProblemText(tavrin::InspectStoreFolder(folder), folder);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"tavrin-logonui: the LogonUI stand-in that loads the Tavrin credential provider"};
  Options options;
  app.add_option("--data-dir", options.dataDir,
                 "the working directory, and on Linux the folder standing for ProgramData (default: "
                 "tavrin-logonui under the user's data home)")
      ->type_name("DIR");
  app.add_option("--computer-name", options.computerName, "the computer name the module sees")->type_name("NAME");
  app.add_option("--scenario", options.scenario, "the screen: logon or unlock")
      ->check(CLI::IsMember({"logon", "unlock"}))
      ->capture_default_str();
  app.add_option("--user", options.users,
                 "a Windows user: NAME[,display=TEXT][,qualified=DOMAIN\\NAME][,online][,sid=TEXT] (repeatable; "
                 "default: one local user named after the login name)")
      ->allow_extra_args(false)
      ->type_name("SPEC");
  app.add_flag("--enable-logs", options.enableLogs, "create the logging switch file, as an administrator would");
  app.add_option("--module", options.module, "the module to load (default: the one built beside this program)")
      ->type_name("PATH");
  app.add_flag("--once", options.once,
               "exit after the first logon tried (accepted or failed), once the idle tile is shown again");
  app.add_flag("--exit-when-idle", options.exitWhenIdle,
               "stop, as a stop signal stops the host, once the first tile is shown (a smoke test)");
  app.add_option("--click-link", options.clickLink,
                 "click the command link in this field of the first tile shown (11: \"Check for updates\"; 5: "
                 "\"Pair a phone\", shown with the setting Pairing=AtThePc)")
      ->type_name("FIELD");
  app.add_option("--setting", options.settings,
#if defined(_WIN32)
                 "set the module's administrator setting NAME to VALUE before loading it (repeatable): a text value "
                 "under HKLM\\SOFTWARE\\Tavrin, which changes this machine's setting for every later LogonUI "
                 "too (it takes an administrator)"
#else
                 "set the module's administrator setting NAME to VALUE before loading it (repeatable): the line "
                 "NAME=VALUE in the data folder's settings.ini, replacing the lines of that name and keeping "
                 "the others"
#endif
                 )
      ->allow_extra_args(false)
      ->type_name("NAME=VALUE");
  app.add_flag("--stop-at-input-end", options.stopAtInputEnd,
               "stop, as a stop signal stops the host, when standard input ends (for a parent that cannot "
               "signal it, as under Wine)");
  app.add_flag("--json", options.json, "write events as JSON lines instead of the readable view");
  app.add_option("--windows-passwords", options.windowsPasswords,
                 "check logons as Windows would against these accounts' passwords: a file of ACCOUNT=PASSWORD "
                 "lines (ACCOUNT is NAME or DOMAIN\\NAME), or - for the standard input; a wrong one fails the "
                 "logon with STATUS_LOGON_FAILURE, reported to the tile through ReportResult (other accounts log "
                 "on with any password)")
      ->type_name("FILE");
  app.add_flag("--no-loopback", options.noLoopback,
               "leave the module's AllowLoopback setting alone (default: unless the settings already set it, the host "
               "sets AllowLoopback=1, natively in the data folder's settings.ini, on Windows under "
               "HKLM\\SOFTWARE\\Tavrin, since a phone on this machine comes through loopback)");
  app.add_option("--identity", options.identity,
                 "test only: use the PC identity in DIR (certificate.pem, privKey.pem and the key password in the "
                 "clear in privKeyPass.txt) instead of one the module makes, so traces and test vectors can be "
                 "reproduced; the host writes it into the data folder as the module keeps it, replacing the one "
                 "there. Never give a real PC a published identity")
      ->type_name("DIR");
  app.add_option("--logon-delay", options.logonDelaySeconds,
                 "each logon takes SECONDS before ReportResult, as a slow real one does: a further unlock "
                 "meanwhile is refused as another unlock in progress (a stop still ends the host at once)")
      ->check(CLI::Range(0u, kLongestLogonDelaySeconds))
      ->type_name("SECONDS");
  app.add_option("--logon-fails", options.logonFails,
                 "every logon fails, reported to the tile through ReportResult: wrong-password, account-locked, "
                 "account-disabled, password-expired, or STATUS[/SUBSTATUS] in hexadecimal (as C000006D/C000006A)")
      ->type_name("STATUS");
  app.add_flag("--store-unusable", options.storeUnusable,
               "put a file where the data folder's records folder belongs before loading the module, as on a PC "
               "whose records folder is broken (a records folder that holds anything is left alone)");
  app.add_option("--limit", options.limits,
                 "make one of the Linux module's limits smaller (repeatable): pairing-slots, pairings-per-minute, "
                 "pairings-per-source, accounts-per-key, records, record-keys-per-phone, registers, unlocks (the "
                 "last two: a phone's burst); the Windows module keeps its built-in limits")
      ->allow_extra_args(false)
      ->type_name("NAME=N");
  app.set_version_flag("--version", "tavrin-logonui " + tavrin::ToUtf8(tavrin::ToWideString(tavrin::kModuleVersion)));
  CLI11_PARSE(app, argc, argv);

  // Read before anything starts, so a parent piping them in is not kept waiting.
  WindowsPasswords passwords;
  std::string error;
  if (!ReadPasswordsOption(options, passwords, error)) return Fail(error);
  // Named from where the host was started, before it enters its data folder.
  std::error_code absoluteFailure;
  if (!options.identity.empty()) options.identity = fs::absolute(options.identity, absoluteFailure).string();
  FaultsView faults;
  if (!ReadFaultOptions(options, faults, error)) return Fail(error);

  // First, before any thread exists: every later thread leaves the stop signals to the watcher.
  auto queue = std::make_shared<HostEventQueue>();
  // Shared with the watchers, which may outlive main (the input watcher is never joined).
  auto stopRequested = std::make_shared<std::atomic<bool>>(false);
  const auto requestStop = [queue, stopRequested] {
    stopRequested->store(true);
    queue->Push(HostEvent::Stop);
  };
  StopSignals signals;
  if (!signals.Start(requestStop)) return Fail("cannot watch for stop signals");
  if (options.stopAtInputEnd) WatchForInputEnd(requestStop);
  std::FILE* out = TakeEventOutput();
  if (out == nullptr) return Fail("cannot set up the standard output");

  if (!options.computerName.empty()) SetEnvironment("COMPUTERNAME", options.computerName);
  fs::path dataFolder;
  fs::path programData;
  if (!EnterDataFolder(options, dataFolder, programData, error)) return Fail(error);
  for (const std::string& assignment : options.settings) {
    std::string name;
    std::string value;
    if (!ParseSettingAssignment(assignment, name, value, error) || !StoreModuleSetting(programData, name, value, error))
      return Fail(error);
  }
  ApplyTestSettings();
  for (const LimitOption& limit : faults.limits) {
    if (!SetModuleLimit(limit.limit, limit.value))
      return Fail("--limit acts on the Linux module only: the Windows module keeps its built-in limits");
  }
  if (options.storeUnusable) {
    fs::path records;
    if (!MakeStoreUnusable(dataFolder, records, error)) return Fail(error);
    const std::u8string recordsText = records.u8string();
    faults.storeUnusable = std::string(recordsText.begin(), recordsText.end());
  }
  const fs::path moduleData = programData / "Tavrin";
  if (!options.identity.empty() && !InstallFixedIdentity(fs::path(options.identity), moduleData, error))
    return Fail(error);
  if (!options.noLoopback && !EnsureLoopbackAllowed(moduleData, error)) return Fail(error);
  // What the module will read at provider creation; the host reports it with its readiness.
  const tavrin::SettingsReading moduleSettings = ReadSettingsOfModule(moduleData);
  if (!EnterComApartment()) return Fail("cannot enter a single-threaded COM apartment");
  if (!RegisterSystemCredentialProviders()) return Fail("cannot register the Windows password provider stand-in");

  const tavrin::WideString computerName = ComputerName();
  HostSettings settings;
  settings.modulePath = options.module.empty() ? DefaultModule() : fs::path(options.module);
  settings.providerClassId = tavrin::kProviderClassId;
  settings.scenario = options.scenario == "unlock" ? CPUS_UNLOCK_WORKSTATION : CPUS_LOGON;
  settings.once = options.once;
  settings.passwords = std::move(passwords);
  settings.logonDelay = std::chrono::seconds(faults.logonDelaySeconds);
  settings.logonFails = faults.logonFails;
  for (std::size_t i = 0; i < options.users.size(); ++i) {
    WindowsUserSpec user;
    if (!ParseUserSpec(options.users[i], computerName, i, user, error)) return Fail(error);
    settings.users.push_back(std::move(user));
  }
  if (settings.users.empty()) {
    tavrin::WideString login;
    if (!tavrin::FromUtf8(LoginName(), login)) login = u"user";
    settings.users.push_back(DefaultUser(login, computerName));
  }

  const std::unique_ptr<EventWriter> events =
      options.json ? MakeJsonEventWriter(out)
                   : MakeReadableEventWriter(out, IsTerminal(out) && !Environment("NO_COLOR"));
  LogonUiHost host(*events, queue);
  // Who else holds the ports, read before the module's servers take them.
  ServersFindings findings;
  findings.tcpHolder = PortHolder(tavrin::kServerPort, true);
  findings.udpHolder = PortHolder(tavrin::kServerPort, false);
  if (!host.Start(settings, error)) return Fail(error);
  // LogonUI shows a provider's tile whatever its servers do; so does the host, after saying what
  // listens and, when something does not, why.
  findings.status = WaitForServers(*stopRequested, findings, moduleSettings.settings);
  if (stopRequested->load()) {
    host.Shutdown();
    host.ShowModuleEvents();
    events->Shutdown(host.ModuleUnloaded());
    return 0;
  }
  const std::u8string programDataText = programData.u8string();
  findings.programData = std::string(programDataText.begin(), programDataText.end());
  if (!findings.status.AllUp()) findings.unwritableFolder = UnwritableFolder(programData, dataFolder);
  ServersView servers;
  servers.status = findings.status;
  servers.problem = ServersProblem(findings);
  servers.bluetoothOff = moduleSettings.settings.bluetooth ? BluetoothOffReason() : kBluetoothOffText;
  if (!moduleSettings.settings.discovery) servers.udpOff = kDiscoveryOffText;
  if (findings.status.allSwitchedOff) servers.serversOff = kOutsideConsoleText;
  servers.settingsProblems = moduleSettings.problems;
  // The module's own rule, in this process: the same name, code page and conversion.
  servers.computerNameProblem = tavrin::ReplyNameProblem(tavrin::ComputerNameForReplies());
  servers.storeProblem = StoreProblem(dataFolder);
  events->Ready(DisplayUtf8(computerName), findings.programData, servers, faults);
  host.ShowModuleEvents();
  host.EnumerateTile();
  if (options.clickLink) host.ClickCommandLink(*options.clickLink);
  if (options.exitWhenIdle) {
    requestStop();
  }
  host.Run();
  host.Shutdown();
  host.ShowModuleEvents();
  events->Shutdown(host.ModuleUnloaded());
  return 0;
}
