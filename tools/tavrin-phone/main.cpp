// tavrin-phone: what the phone app does, from the command line. It keeps the phone's identity in a
// folder and talks to a PC over TCP + TLS, or over the Bluetooth stand-in.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <openssl/crypto.h>

#include "base/build_settings.h"
#include "exit_codes.h"
#include "password_input.h"
#include "pc_name.h"
#include "phone-client/message_trace.h"
#include "phone-client/pc_connection.h"
#include "phone-client/phone_identity.h"
#include "platform/secure_wipe.h"
#include "platform/utf16le.h"
#include "platform/wide_text.h"
#include "result_output.h"
#include "tile/fingerprint_lines.h"
#include "transport/memory_stream.h"
#include "transport/message_codec.h"

namespace {

using tavrin::phone::PcConnection;
using tavrin::phone::PhoneIdentity;
using tavrin::phone::RequestFields;
using tavrin::phone::ResultOutput;

constexpr std::uint16_t kPort = 4009;

struct Options {
  std::string phoneDir;
  std::string host;
  bool bluetooth = false;
  std::string pc = "default";
  int timeout = 10;
  bool json = false;
  bool trace = false;
  bool passwordStdin = false;
  std::string account;
  std::string newAccount;
  bool newPassword = false;
  // pair
  bool yes = false;
  std::string expectFingerprint;
  bool replace = false;
  bool newKey = false;
};

std::string DefaultPhoneDir() {
  if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && *data != '\0') {
    return std::string(data) + "/tavrin-phone";
  }
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : ".") + "/.local/share/tavrin-phone";
}

// Account names and passwords travel as UTF-16LE without terminator.
bool Utf8ToUtf16Le(const std::string& utf8, std::string& out) {
  tavrin::WideString wide;
  if (!tavrin::FromUtf8(utf8, wide)) return false;
  out.assign(2 * wide.size(), '\0');
  tavrin::EncodeUtf16Le(wide, reinterpret_cast<unsigned char*>(out.data()));
  tavrin::SecureWipe(wide.data(), wide.size() * sizeof(char16_t));
  return true;
}

// A fingerprint with its colons dropped and its letters lowered, for comparing.
std::string BareHex(const std::string& fingerprint) {
  std::string bare;
  for (const char c : fingerprint) {
    if (c != ':') bare.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return bare;
}

// The two lines of the PC's tile that show its certificate's fingerprint.
std::string TileLines(const std::string& fingerprint) {
  const tavrin::FingerprintLines lines = tavrin::SplitFingerprint(fingerprint);
  return tavrin::ToUtf8(lines.first) + "\n" + tavrin::ToUtf8(lines.second);
}

bool Connect(const Options& options, PcConnection& connection, std::string& error) {
  if (options.bluetooth) {
    const char* radio = std::getenv("TAVRIN_BLUETOOTH_DIR");
    if (radio == nullptr || *radio == '\0') {
      error = "no Bluetooth radio: TAVRIN_BLUETOOTH_DIR is not set (it names the stand-in radio's folder)";
      return false;
    }
    return connection.ConnectBluetooth(radio, tavrin::kBluetoothServiceClassId, error);
  }
  if (options.host.empty()) {
    error = "say where the PC is: --host NAME|ADDRESS or --bluetooth";
    return false;
  }
  return connection.ConnectTcp(options.host, kPort, error);
}

// A datagram's fields in wire order, for the trace.
tavrin::phone::WireMessage FieldsInOrder(const std::string& datagram) {
  tavrin::MemoryStream stream(datagram);
  tavrin::phone::WireMessage fields;
  const tavrin::CommField count = tavrin::ReadField(stream);
  std::int32_t announced = 0;
  if (count.name != tavrin::kFieldCountName || !count.GetInt(announced)) return fields;
  for (std::int32_t i = 0; i < announced; ++i) {
    const tavrin::CommField field = i == 0 ? count : tavrin::ReadField(stream);
    if (field.name == tavrin::kCommunicationErrorName) break;
    fields.emplace_back(field.name, field.data ? std::string(reinterpret_cast<const char*>(field.data.get()),
                                                             static_cast<std::size_t>(field.length))
                                               : std::string());
  }
  return fields;
}

int Discover(const Options& options, const ResultOutput& output, const tavrin::phone::MessageTrace& trace) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(kPort);
  if (options.host.empty()) {
    to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
  } else {
    if (std::string refusal = tavrin::phone::Ipv6Refusal(options.host); !refusal.empty()) {
      return output.LocalError(refusal);
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(options.host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
      return output.LocalError("cannot resolve " + options.host + " to an IPv4 address");
    }
    to.sin_addr = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    ::freeaddrinfo(found);
  }
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return output.LocalError("cannot open a UDP socket");
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  const char probe[] = "tavrin";
  char target[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &to.sin_addr, target, sizeof target);
  trace.Note(std::string("UDP datagram to ") + target + ":" + std::to_string(kPort) +
             " (any bytes ask; these are \"tavrin\")");
  if (::sendto(fd, probe, sizeof probe - 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) {
    ::close(fd);
    return output.LocalError("cannot send the discovery datagram");
  }
  int replies = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeout);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd wait{fd, POLLIN, 0};
    if (::poll(&wait, 1, static_cast<int>(left.count())) <= 0) break;
    char datagram[600];
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    const ssize_t got = ::recvfrom(fd, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (got <= 0) continue;
    const std::string bytes(datagram, static_cast<std::size_t>(got));
    tavrin::MemoryStream stream(bytes);
    tavrin::CommMessage message;
    if (tavrin::ReceiveStreamMessage(stream, message) != tavrin::ReceiveCode::Ok) continue;
    std::string name, id;
    if (message.count("compName")) message["compName"].GetString(name);
    if (message.count("compID")) message["compID"].GetString(id);
    char address[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &from.sin_addr, address, sizeof address);
    if (trace.On()) trace.Message((std::string("PC ") + address + " -> phone (UDP)").c_str(), FieldsInOrder(bytes));
    output.Result({{"command", "discover"}, {"compName", name}, {"compID", id}, {"from", address}},
                  "compName " + name + "\tcompID " + id + "\tfrom " + address);
    ++replies;
  }
  ::close(fd);
  if (replies == 0) return output.LocalError("no PC answered within " + std::to_string(options.timeout) + " s");
  return tavrin::phone::kExitSuccess;
}

// Asks the person at the terminal whether the PC's screen shows the fingerprint.
bool Confirmed() {
  std::cerr << "Does the PC's sign-in screen show this fingerprint? Keep the PC's certificate? [y/N] " << std::flush;
  std::string answer;
  if (!std::getline(std::cin, answer)) return false;
  return answer == "y" || answer == "Y" || answer == "yes" || answer == "Yes";
}

// The identity a pair works with: a new one only in a blank folder or when asked for.
std::optional<PhoneIdentity> PairingIdentity(const Options& options, std::string& error) {
  if (options.newKey || PhoneIdentity::IsBlank(options.phoneDir)) return PhoneIdentity::Create(options.phoneDir, error);
  return PhoneIdentity::Load(options.phoneDir, error);
}

int Pair(const Options& options, const tavrin::phone::MessageTrace& trace) {
  const ResultOutput output(options.json, "pair");
  std::string error;
  const auto identity = PairingIdentity(options, error);
  if (!identity) return output.LocalError(error);
  const tavrin::phone::CertificatePtr pinned = identity->PcCertificate(options.pc);

  PcConnection connection(options.timeout, trace);
  if (!Connect(options, connection, error)) return output.LocalError(error);
  if (!connection.Request({{"command", "1"}, {"uuid", identity->Uuid()}, {"certificate", identity->CertificatePem()}},
                          error)) {
    return output.LocalError(error);
  }
  std::int32_t code = -1;
  if (!connection.ReplyErrorCode(code)) return output.LocalError("the PC's reply carries no errorCode");
  if (code != 0) return output.Answer(code);

  const std::string pem = connection.ReplyText("certificate");
  const tavrin::phone::CertificatePtr offered = tavrin::phone::ParseCertificate(pem);
  if (!offered) return output.LocalError("the PC sent a certificate that does not parse; nothing is kept");
  const std::string fingerprint = identity->FingerprintOf(offered.get());
  const nlohmann::json shown = {{"pc", options.pc}, {"fingerprint", fingerprint}};
  const bool samePin = pinned && X509_cmp(pinned.get(), offered.get()) == 0;

  if (pinned && !samePin && !options.replace) {
    const std::string pinnedFingerprint = identity->FingerprintOf(pinned.get());
    nlohmann::json refused = shown;
    refused["pinnedFingerprint"] = pinnedFingerprint;
    return output.LocalError(
        "WARNING: the PC \"" + options.pc + "\" now presents another certificate than the one pinned at pairing!\n" +
            "  pinned:  " + pinnedFingerprint + "\n  offered: " + fingerprint +
            "\nSomeone may be posing as the PC; nothing is changed. If its certificate was renewed on purpose "
            "(compare with its sign-in screen), accept the new one with `tavrin-phone pair --replace` (or "
            "`tavrin-phone unpair`, then pair again).",
        refused);
  }

  output.Say("The PC's certificate, as its sign-in screen shows it:\n" + TileLines(fingerprint));
  bool keep = true;
  if (!options.expectFingerprint.empty()) {
    if (BareHex(options.expectFingerprint) != BareHex(fingerprint)) {
      nlohmann::json refused = shown;
      refused["expectedFingerprint"] = options.expectFingerprint;
      return output.LocalError("the PC's fingerprint " + fingerprint + " is not the expected " +
                                   options.expectFingerprint +
                                   "; nothing is kept (the PC has pinned this phone's certificate all the same)",
                               refused);
    }
  } else if (!options.yes && !samePin && ::isatty(STDIN_FILENO) == 1) {
    keep = Confirmed();
  }
  if (!keep) {
    return output.LocalError(
        "nothing is kept: this phone does not trust the PC. The PC has pinned this phone's certificate all the same "
        "(remove this phone on the PC if it is not yours)",
        shown);
  }
  if (!samePin && !identity->StorePcCertificate(options.pc, pem, error)) return output.LocalError(error);
  std::string key;
  if (!identity->AuthKey(options.pc, key, error)) {
    if (!identity->CreateAuthKey(options.pc, error)) return output.LocalError(error);
  }
  OPENSSL_cleanse(key.data(), key.size());
  nlohmann::json paired = shown;
  paired["pinned"] = true;
  return output.Answer(code, paired);
}

// Connects, secures the connection (TLS over TCP; a Bluetooth session is trusted as it is) and sends
// one account command.
int AccountCommand(const Options& options, const tavrin::phone::MessageTrace& trace, const std::string& command,
                   char subCommand, RequestFields extra) {
  const ResultOutput output(options.json, command);
  std::string error;
  const auto identity = PhoneIdentity::Load(options.phoneDir, error);
  if (!identity) return output.LocalError(error);
  const tavrin::phone::CertificatePtr pinned = identity->PcCertificate(options.pc);
  if (!pinned) return output.LocalError("this phone is not paired with PC \"" + options.pc + "\": run pair first");
  std::string key;
  if (!identity->AuthKey(options.pc, key, error)) return output.LocalError(error);

  PcConnection connection(options.timeout, trace);
  bool ready = Connect(options, connection, error);
  if (ready && !connection.IsBluetooth()) {
    ready = connection.RaiseTls(*identity, pinned.get(), identity->FingerprintOf(pinned.get()), error);
  }
  RequestFields fields{{"command", "3"}, {"compMngCommand", std::string(1, subCommand)}, {"authKey", key}};
  for (auto& field : extra) fields.push_back(std::move(field));
  const bool answered = ready && connection.Request(fields, error);
  OPENSSL_cleanse(key.data(), key.size());
  for (auto& field : fields) OPENSSL_cleanse(field.second.data(), field.second.size());
  for (auto& field : extra) OPENSSL_cleanse(field.second.data(), field.second.size());
  if (!answered) return output.LocalError(error);
  std::int32_t code = 0;
  if (!connection.ReplyErrorCode(code)) return output.LocalError("the PC's reply carries no errorCode");
  const int result = output.Answer(code);
  if (code == 0 && subCommand == '7') identity->ForgetPc(options.pc);
  return result;
}

int Run(CLI::App& app, Options& options, const tavrin::phone::MessageTrace& trace);

}  // namespace

int main(int argc, char** argv) {
  // A PC that closes the connection gives an error to report, not a silent death.
  std::signal(SIGPIPE, SIG_IGN);

  CLI::App app{"tavrin-phone: pair with a PC running Tavrin and unlock it, as the phone app does"};
  app.require_subcommand(1);
  // The common options may also follow the command (tavrin-phone discover --timeout 2).
  app.fallthrough();
  app.footer(tavrin::phone::kExitCodesHelp);
  app.set_version_flag("--version", std::string("tavrin-phone ") + TAVRIN_PHONE_VERSION);
  Options options;
  options.phoneDir = DefaultPhoneDir();
  app.add_option("--phone-dir", options.phoneDir, "folder holding this phone's identity")->capture_default_str();
  app.add_option("--pc", options.pc, "label of the paired PC (a phone may pair with several): a plain file name")
      ->capture_default_str()
      ->check([](const std::string& name) { return tavrin::phone::PcNameRefusal(name); });
  app.add_option("--timeout", options.timeout,
                 "seconds the whole exchange with the PC may take (connect, TLS handshake, every reply)")
      ->capture_default_str()
      ->check(CLI::Range(1, 86400));
  app.add_flag("--json", options.json, "print one JSON object per result");
  app.add_flag("--trace", options.trace,
               "print every message sent and received, and the TLS upgrade, on standard error (password and "
               "authKey masked)");

  auto connectionOptions = [&options](CLI::App* command) {
    command->footer(tavrin::phone::kExitCodesHelp);
    auto* host = command->add_option("--host", options.host, "the PC's name or IPv4 address (TCP port 4009)")
                     ->check(tavrin::phone::Ipv6Refusal);
    auto* bluetooth = command->add_flag(
        "--bluetooth", options.bluetooth,
        "use the Bluetooth stand-in: the environment variable TAVRIN_BLUETOOTH_DIR names the stand-in radio's "
        "folder");
    host->excludes(bluetooth);
  };

  CLI::App* discover = app.add_subcommand("discover", "ask PCs on the network for their name and compID");
  discover->footer(tavrin::phone::kExitCodesHelp);
  discover->add_option("--host", options.host, "the PC's name or IPv4 address to ask (default: broadcast)")
      ->check(tavrin::phone::Ipv6Refusal);
  CLI::App* pair = app.add_subcommand("pair", "pair with a PC: exchange certificates");
  connectionOptions(pair);
  pair->add_flag("--yes", options.yes, "keep the PC's certificate without asking");
  pair->add_option("--expect-fingerprint", options.expectFingerprint,
                   "keep the PC's certificate only when its SHA-1 fingerprint is HEX (colons optional, any case)")
      ->check([](const std::string& hex) {
        const std::string bare = BareHex(hex);
        const bool valid = bare.size() == 40 && std::all_of(bare.begin(), bare.end(), [](char c) {
                             return std::isxdigit(static_cast<unsigned char>(c)) != 0;
                           });
        return valid ? std::string() : std::string("a fingerprint is 40 hexadecimal digits, colons optional");
      });
  pair->add_flag("--replace", options.replace, "accept a PC certificate other than the one pinned before");
  pair->add_flag("--new-key", options.newKey,
                 "make a new key and uuid for this phone first (the PCs paired before no longer know it)");
  CLI::App* check = app.add_subcommand("check", "check that the PC holds a record for this phone");
  connectionOptions(check);
  CLI::App* registerAccount = app.add_subcommand("register", "store a Windows account and its password on the PC");
  connectionOptions(registerAccount);
  registerAccount->add_option("--account", options.account, "Windows account: NAME or DOMAIN\\NAME")->required();
  CLI::App* change = app.add_subcommand("change", "change a stored account's name or password");
  connectionOptions(change);
  change->add_option("--account", options.account, "the stored account")->required();
  change->add_option("--new-account", options.newAccount, "its new name");
  change->add_flag("--new-password", options.newPassword, "ask for a new password");
  CLI::App* remove = app.add_subcommand("remove", "remove a stored account");
  connectionOptions(remove);
  remove->add_option("--account", options.account, "the stored account")->required();
  CLI::App* unlock = app.add_subcommand("unlock", "log on to or unlock the PC with a stored account");
  connectionOptions(unlock);
  unlock->add_option("--account", options.account, "the stored account")->required();
  CLI::App* unpair = app.add_subcommand("unpair", "delete this phone's record and pairing on the PC");
  connectionOptions(unpair);
  for (CLI::App* command : {registerAccount, change}) {
    command->add_flag("--password-stdin", options.passwordStdin, "read the password from standard input");
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // --help and --version end here with status 0; every mistake in the command line gives 64.
    const int status = app.exit(e);
    return status == 0 ? tavrin::phone::kExitSuccess : tavrin::phone::kExitUsage;
  }
  const tavrin::phone::MessageTrace trace(options.trace ? &std::cerr : nullptr);
  return Run(app, options, trace);
}

namespace {

int Run(CLI::App& app, Options& options, const tavrin::phone::MessageTrace& trace) {
  const auto parsed = [&app](const char* name) { return app.get_subcommand(name)->parsed(); };
  if (parsed("discover")) return Discover(options, ResultOutput(options.json, "discover"), trace);
  if (parsed("pair")) return Pair(options, trace);
  if (parsed("check")) return AccountCommand(options, trace, "check", '2', {});
  if (parsed("unpair")) {
    std::string error;
    const auto identity = PhoneIdentity::Load(options.phoneDir, error);
    if (!identity) return ResultOutput(options.json, "unpair").LocalError(error);
    return AccountCommand(options, trace, "unpair", '7', {{"uuid", identity->Uuid()}});
  }

  const std::string command = app.get_subcommands().front()->get_name();
  const ResultOutput output(options.json, command);
  std::string account;
  if (!Utf8ToUtf16Le(options.account, account)) return output.LocalError("--account is not UTF-8 text");
  if (command == "remove") return AccountCommand(options, trace, command, '5', {{"account", account}});
  if (command == "unlock") return AccountCommand(options, trace, command, '6', {{"account", account}});

  RequestFields fields;
  if (command == "change") {
    fields.push_back({"account", account});
    if (!options.newAccount.empty()) {
      std::string renamed;
      if (!Utf8ToUtf16Le(options.newAccount, renamed)) return output.LocalError("--new-account is not UTF-8 text");
      fields.push_back({"newAccount", renamed});
    }
    if (!options.newPassword && fields.size() == 1) {
      std::cerr << "tavrin-phone: change needs --new-account or --new-password\n";
      return tavrin::phone::kExitUsage;
    }
  } else {
    fields.push_back({"newAccount", account});
  }
  if (command == "register" || options.newPassword) {
    // Nobody types a password for a phone that cannot send it.
    std::string error;
    const auto identity = PhoneIdentity::Load(options.phoneDir, error);
    if (!identity) return output.LocalError(error);
    if (!identity->PcCertificate(options.pc)) {
      return output.LocalError("this phone is not paired with PC \"" + options.pc + "\": run pair first");
    }
    std::string typed;
    if (!tavrin::phone::ReadPassword("Password for " + options.account + ": ", options.passwordStdin, typed)) {
      return output.LocalError("no password given");
    }
    std::string password;
    const bool converted = Utf8ToUtf16Le(typed, password);
    OPENSSL_cleanse(typed.data(), typed.size());
    if (!converted) return output.LocalError("the password is not UTF-8 text");
    fields.push_back({"password", password});
    OPENSSL_cleanse(password.data(), password.size());
  }
  return AccountCommand(options, trace, command, command == "register" ? '3' : '4', std::move(fields));
}

}  // namespace
