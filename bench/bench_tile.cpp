// The idle tile as LogonUI meets it at every unlock: made and filled, its fingerprint lines among
// its fields, with the PC's identity in place and unchanged since long before.
#include <benchmark/benchmark.h>

#include <thread>

#include "certificates/tls_identity.h"
#include "platform/com/com_api.h"
#include "support/data_folder.h"
#include "tile/field_table.h"
#include "tile/tile.h"

namespace {

void BM_IdleTileFields(benchmark::State& state) {
  tavrin::testing::ScopedDataFolder data;
  if (!tavrin::GenerateTlsIdentity()) {
    state.SkipWithError("no identity");
    return;
  }
  // An identity made a moment ago is read again at every use until the file system's clock has
  // moved on; at an unlock it was made at the first start, long before.
  std::this_thread::sleep_for(std::chrono::seconds(4));
  for (auto _ : state) {
    auto* tile = new tavrin::CSampleCredential;
    if (tile->InitializeForUser(CPUS_LOGON, nullptr, nullptr, 0) != S_OK) state.SkipWithError("initialise failed");
    PWSTR first = nullptr;
    PWSTR second = nullptr;
    tile->GetStringValue(tavrin::kFingerprintFirstField, &first);
    tile->GetStringValue(tavrin::kFingerprintSecondField, &second);
    benchmark::DoNotOptimize(first);
    benchmark::DoNotOptimize(second);
    CoTaskMemFree(first);
    CoTaskMemFree(second);
    tile->Release();
  }
}

BENCHMARK(BM_IdleTileFields)->Unit(benchmark::kMicrosecond);

}  // namespace
