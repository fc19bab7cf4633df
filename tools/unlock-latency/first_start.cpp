// The module's first start on a PC without its identity, as LogonUI makes it, in this process:
// each start gets a new data folder (ProgramData), then the class factory's CreateInstance, the
// first SetUsageScenario, Advise and the tile's enumeration (GetCredentialCount, GetCredentialAt)
// are timed one by one on this thread (LogonUI's), and apart from them the time from the
// CreateInstance until the TCP server accepts a connection on port 4009. Then the provider is let
// go and every thread of the module's is waited for before the next start.
//
//   unlock-latency first-start [starts]      (default 20; binds port 4009)
#include "first_start.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/build_settings.h"
#include "base/module_lock.h"
#include "module/module_entry.h"
#include "platform/com/com_api.h"
#include "platform/com/com_ptr.h"
#include "platform/com/credential_provider.h"
#include "platform/posix/standin/standin.h"

namespace tavrin::measuring {

namespace {

using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::duration span) { return std::chrono::duration<double, std::milli>(span).count(); }

// Windows' password provider, which provider creation asks for.
class PasswordProviderStandIn final : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IClassFactory)) {
      *ppv = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown*, REFIID riid, void** ppv) override {
    return QueryInterface(riid, ppv);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

// LogonUI's sink; this run never hands an account over.
class QuietEvents final : public ICredentialProviderEvents {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualGUID(riid, IID_IUnknown) && !IsEqualGUID(riid, IID_ICredentialProviderEvents)) return E_NOINTERFACE;
    *ppv = this;
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CredentialsChanged(UINT_PTR) override { return S_OK; }
};

// Whether a TCP connection to port 4009 on loopback is accepted now (the module refuses a loopback
// peer unless its settings allow one, after accepting it).
bool TcpServerListens() {
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  if (probe < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(4009);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(probe);
  return connected;
}

struct Start {
  double createInstance = 0;
  double scenario = 0;
  double advise = 0;
  double enumeration = 0;
  double logonUiThread = 0;  // all four
  double tcpListening = -1;  // from the CreateInstance's start; -1: not within the bound
};

bool RunStart(const std::filesystem::path& folder, Start& start) {
  std::filesystem::create_directories(folder / "ProgramData");
  ::setenv("PROGRAMDATA", (folder / "ProgramData").c_str(), 1);
  ::setenv("TAVRIN_MACHINE_SECRET", (folder / "machine.secret").c_str(), 1);
  if (::chdir(folder.c_str()) != 0) return false;

  ComPtr<IClassFactory> factory;
  if (FAILED(DllGetClassObject(kProviderClassId, IID_IClassFactory, factory.ReceiveVoid()))) return false;
  QuietEvents events;
  ComPtr<ICredentialProvider> provider;
  ComPtr<ICredentialProviderCredential> tile;

  const Clock::time_point begin = Clock::now();
  if (FAILED(factory->CreateInstance(nullptr, IID_ICredentialProvider, provider.ReceiveVoid()))) return false;
  const Clock::time_point created = Clock::now();
  if (FAILED(provider->SetUsageScenario(CPUS_LOGON, 0))) return false;
  const Clock::time_point scenarioSet = Clock::now();
  if (FAILED(provider->Advise(&events, 1))) return false;
  const Clock::time_point advised = Clock::now();
  DWORD count = 0;
  DWORD defaultIndex = 0;
  BOOL autoLogon = FALSE;
  const bool enumerated = SUCCEEDED(provider->GetCredentialCount(&count, &defaultIndex, &autoLogon)) &&
                          SUCCEEDED(provider->GetCredentialAt(0, tile.Receive()));
  const Clock::time_point shown = Clock::now();
  if (!enumerated) return false;

  const Clock::time_point giveUpAt = begin + std::chrono::seconds(30);
  while (!TcpServerListens() && Clock::now() < giveUpAt) std::this_thread::sleep_for(std::chrono::microseconds(50));
  const Clock::time_point listening = Clock::now();

  start.createInstance = Milliseconds(created - begin);
  start.scenario = Milliseconds(scenarioSet - created);
  start.advise = Milliseconds(advised - scenarioSet);
  start.enumeration = Milliseconds(shown - advised);
  start.logonUiThread = Milliseconds(shown - begin);
  if (listening < giveUpAt) start.tcpListening = Milliseconds(listening - begin);

  tile.Reset();
  provider->UnAdvise();
  provider.Reset();
  factory.Reset();
  // The next start binds the same port and makes its identity in another folder.
  while (RunningModuleThreads() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return true;
}

double Percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  const std::size_t index =
      std::min(values.size() - 1, static_cast<std::size_t>(fraction * static_cast<double>(values.size())));
  return values[index];
}

std::string LoadAverage() {
  std::ifstream file("/proc/loadavg");
  std::string one, five, fifteen;
  file >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

}  // namespace

int FirstStartLatency(int argc, char** argv) {
  const int starts = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  const std::string loadBefore = LoadAverage();
  static PasswordProviderStandIn passwordProvider;
  standin::RegisterClassObject(CLSID_PasswordCredentialProvider, &passwordProvider);
  ::setenv("COMPUTERNAME", "FIRSTSTART", 1);

  std::error_code error;
  std::string name = (std::filesystem::temp_directory_path(error) / "tavrin-first-start-XXXXXX").string();
  if (error || ::mkdtemp(name.data()) == nullptr) return 1;
  const std::filesystem::path root = name;

  // The servers' console lines (no Bluetooth radio here) would bury the figures.
  std::fflush(stdout);
  const int console = ::dup(STDOUT_FILENO);
  const int quiet = ::open("/dev/null", O_WRONLY);
  if (quiet >= 0) ::dup2(quiet, STDOUT_FILENO);
  std::vector<Start> runs;
  bool failed = false;
  for (int i = 0; i < starts && !failed; ++i) {
    Start start;
    failed = !RunStart(root / std::to_string(i), start);
    if (failed) std::fprintf(stderr, "start %d failed\n", i);
    runs.push_back(start);
  }
  std::fflush(stdout);
  if (console >= 0) ::dup2(console, STDOUT_FILENO);
  std::filesystem::remove_all(root, error);
  if (failed) return 1;

  std::printf("first start, each in a new data folder: %d starts, load average %s before, %s after\n", starts,
              loadBefore.c_str(), LoadAverage().c_str());
  std::printf("%-58s %9s %9s %9s\n", "", "p50 ms", "p95 ms", "max ms");
  const auto row = [&](const char* label, double Start::*field) {
    std::vector<double> values;
    for (const Start& start : runs)
      if (start.*field >= 0) values.push_back(start.*field);
    if (values.empty()) {
      std::printf("%-58s %9s\n", label, "none");
      return;
    }
    std::printf("%-58s %9.2f %9.2f %9.2f\n", label, Percentile(values, 0.5), Percentile(values, 0.95),
                *std::max_element(values.begin(), values.end()));
  };
  row("CreateInstance (class factory)", &Start::createInstance);
  row("first SetUsageScenario (CPUS_LOGON)", &Start::scenario);
  row("Advise", &Start::advise);
  row("tile enumeration (GetCredentialCount, GetCredentialAt)", &Start::enumeration);
  row("LogonUI's thread, all four", &Start::logonUiThread);
  row("TCP server accepting, from CreateInstance", &Start::tcpListening);
  return 0;
}

}  // namespace tavrin::measuring
