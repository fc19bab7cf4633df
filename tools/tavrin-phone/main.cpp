// tavrin-phone: what the phone app does, from the command line. It keeps the phone's identity in a
// folder and talks to a PC over TCP + TLS, or over the Bluetooth stand-in.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <openssl/crypto.h>

#include "base/build_settings.h"
#include "error_codes.h"
#include "password_input.h"
#include "pc_connection.h"
#include "phone_identity.h"
#include "platform/wide_text.h"
#include "transport/memory_stream.h"
#include "transport/message_codec.h"

namespace {

using tavrin::phone::PcConnection;
using tavrin::phone::PhoneIdentity;
using tavrin::phone::RequestFields;

constexpr std::uint16_t kPort = 4009;

struct Options {
  std::string phoneDir;
  std::string host;
  bool bluetooth = false;
  std::string pc = "default";
  int timeout = 10;
  bool passwordStdin = false;
  std::string account;
  std::string newAccount;
  bool newPassword = false;
};

std::string DefaultPhoneDir() {
  if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && *data != '\0') {
    return std::string(data) + "/tavrin-phone";
  }
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : ".") + "/.local/share/tavrin-phone";
}

// Account names and passwords travel as UTF-16LE without terminator.
bool Utf16Le(const std::string& utf8, std::string& out) {
  tavrin::WideString wide;
  if (!tavrin::FromUtf8(utf8, wide)) return false;
  out.clear();
  for (char16_t unit : wide) {
    out.push_back(static_cast<char>(unit & 0xFF));
    out.push_back(static_cast<char>(unit >> 8));
  }
  return true;
}

int Fail(const std::string& message) {
  std::cerr << "tavrin-phone: " << message << "\n";
  return 2;
}

int Report(PcConnection& connection) {
  std::int32_t code = 0;
  if (!connection.ReplyErrorCode(code)) return Fail("the reply carries no errorCode");
  std::cout << "errorCode " << code << ": " << tavrin::phone::ErrorCodeMeaning(code) << "\n";
  return code == 0 ? 0 : 1;
}

bool Connect(const Options& options, PcConnection& connection, std::string& error) {
  if (options.bluetooth) {
    const char* radio = std::getenv("TAVRIN_BLUETOOTH_DIR");
    if (radio == nullptr || *radio == '\0') {
      error = "no Bluetooth radio: TAVRIN_BLUETOOTH_DIR is not set";
      return false;
    }
    return connection.ConnectBluetooth(radio, tavrin::kBluetoothServiceClassId, options.timeout, error);
  }
  if (options.host.empty()) {
    error = "say where the PC is: --host ADDR or --bluetooth";
    return false;
  }
  return connection.ConnectTcp(options.host, kPort, options.timeout, error);
}

int Discover(const Options& options) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(kPort);
  const std::string host = options.host.empty() ? "255.255.255.255" : options.host;
  if (::inet_pton(AF_INET, host.c_str(), &to.sin_addr) != 1) return Fail("--host must be an IPv4 address");
  const char probe[] = "tavrin";
  if (::sendto(fd, probe, sizeof probe - 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) {
    ::close(fd);
    return Fail("cannot send the discovery datagram");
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
    tavrin::MemoryStream stream(std::string(datagram, static_cast<std::size_t>(got)));
    tavrin::CommMessage message;
    if (tavrin::ReceiveStreamMessage(stream, message) != 0) continue;
    std::string name, id;
    if (message.count("compName")) message["compName"].GetString(name);
    if (message.count("compID")) message["compID"].GetString(id);
    char address[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &from.sin_addr, address, sizeof address);
    std::cout << "compName " << name << "\tcompID " << id << "\tfrom " << address << "\n";
    ++replies;
  }
  ::close(fd);
  if (replies == 0) return Fail("no PC answered");
  return 0;
}

int Pair(const Options& options, const PhoneIdentity& identity) {
  PcConnection connection;
  std::string error;
  if (!Connect(options, connection, error)) return Fail(error);
  if (!connection.Request({{"command", "1"}, {"uuid", identity.Uuid()}, {"certificate", identity.CertificatePem()}},
                          error)) {
    return Fail(error);
  }
  std::int32_t code = -1;
  if (connection.ReplyErrorCode(code) && code == 0) {
    if (!identity.StorePcCertificate(options.pc, connection.ReplyText("certificate"), error)) return Fail(error);
    std::string key;
    if (!identity.AuthKey(options.pc, key, error)) return Fail(error);
    OPENSSL_cleanse(key.data(), key.size());
  }
  return Report(connection);
}

// Connects, secures the connection (TLS over TCP; a Bluetooth session is trusted as it is) and sends
// one account command.
int AccountCommand(const Options& options, const PhoneIdentity& identity, char subCommand, RequestFields extra) {
  PcConnection connection;
  std::string error;
  if (!Connect(options, connection, error)) return Fail(error);
  if (!connection.IsBluetooth()) {
    const tavrin::phone::CertificatePtr pinned = identity.PcCertificate(options.pc);
    if (!connection.RaiseTls(identity, identity.Uuid(), pinned.get(), error)) return Fail(error);
  }
  std::string key;
  if (!identity.AuthKey(options.pc, key, error)) return Fail(error);
  RequestFields fields{{"command", "3"}, {"compMngCommand", std::string(1, subCommand)}, {"authKey", key}};
  for (auto& field : extra) fields.push_back(std::move(field));
  const bool answered = connection.Request(fields, error);
  OPENSSL_cleanse(key.data(), key.size());
  for (auto& field : fields) OPENSSL_cleanse(field.second.data(), field.second.size());
  if (!answered) return Fail(error);
  const int result = Report(connection);
  if (result == 0 && subCommand == '7') identity.ForgetPc(options.pc);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"tavrin-phone: pair with a PC running Tavrin and unlock it, as the phone app does"};
  app.require_subcommand(1);
  // The common options may also follow the command (tavrin-phone discover --timeout 2).
  app.fallthrough();
  Options options;
  options.phoneDir = DefaultPhoneDir();
  app.add_option("--phone-dir", options.phoneDir, "folder holding this phone's identity")->capture_default_str();
  app.add_option("--pc", options.pc, "label of the paired PC (a phone may pair with several)")->capture_default_str();
  app.add_option("--timeout", options.timeout, "seconds to wait for the PC")->capture_default_str();

  auto connectionOptions = [&options](CLI::App* command) {
    auto* host = command->add_option("--host", options.host, "the PC's address (TCP port 4009)");
    auto* bluetooth = command->add_flag("--bluetooth", options.bluetooth, "use the Bluetooth stand-in");
    host->excludes(bluetooth);
  };

  CLI::App* discover = app.add_subcommand("discover", "ask PCs on the network for their name and compID");
  discover->add_option("--host", options.host, "address to ask (default: broadcast)");
  CLI::App* pair = app.add_subcommand("pair", "pair with a PC: exchange certificates");
  connectionOptions(pair);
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
  CLI11_PARSE(app, argc, argv);

  if (discover->parsed()) return Discover(options);

  std::string error;
  const auto identity = PhoneIdentity::LoadOrCreate(options.phoneDir, error);
  if (!identity) return Fail(error);
  if (pair->parsed()) return Pair(options, *identity);
  if (check->parsed()) return AccountCommand(options, *identity, '2', {});
  if (unpair->parsed()) return AccountCommand(options, *identity, '7', {{"uuid", identity->Uuid()}});

  std::string account;
  if (!Utf16Le(options.account, account)) return Fail("--account is not UTF-8 text");
  if (remove->parsed()) return AccountCommand(options, *identity, '5', {{"account", account}});
  if (unlock->parsed()) return AccountCommand(options, *identity, '6', {{"account", account}});

  RequestFields fields;
  std::string password;
  if (registerAccount->parsed() || options.newPassword) {
    std::string typed;
    if (!tavrin::phone::ReadPassword("Password for " + options.account + ": ", options.passwordStdin, typed)) {
      return Fail("no password given");
    }
    const bool converted = Utf16Le(typed, password);
    OPENSSL_cleanse(typed.data(), typed.size());
    if (!converted) return Fail("the password is not UTF-8 text");
  }
  if (registerAccount->parsed()) {
    return AccountCommand(options, *identity, '3', {{"newAccount", account}, {"password", password}});
  }
  // change
  fields.push_back({"account", account});
  if (!options.newAccount.empty()) {
    std::string renamed;
    if (!Utf16Le(options.newAccount, renamed)) return Fail("--new-account is not UTF-8 text");
    fields.push_back({"newAccount", renamed});
  }
  if (options.newPassword) fields.push_back({"password", password});
  if (fields.size() == 1) return Fail("change needs --new-account or --new-password");
  const int result = AccountCommand(options, *identity, '4', std::move(fields));
  OPENSSL_cleanse(password.data(), password.size());
  return result;
}
