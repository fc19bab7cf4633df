// The TLS identity: generating it (a 2048-bit RSA key, the signed certificate, the protected key
// password and the three files), which happens once when a file is missing, and the check that
// every provider creation makes when the files are there.
#include <benchmark/benchmark.h>

#include "certificates/certificate_fingerprint.h"
#include "certificates/tls_identity.h"
#include "support/data_folder.h"

namespace {

void BM_GenerateTlsIdentity(benchmark::State& state) {
  tavrin::testing::ScopedDataFolder data;
  for (auto _ : state) {
    if (!tavrin::GenerateTlsIdentity()) state.SkipWithError("generation failed");
  }
}

void BM_EnsureTlsIdentityPresent(benchmark::State& state) {
  tavrin::testing::ScopedDataFolder data;
  tavrin::GenerateTlsIdentity();
  for (auto _ : state) tavrin::EnsureTlsIdentity();
}

void BM_CertificateFingerprint(benchmark::State& state) {
  tavrin::testing::ScopedDataFolder data;
  tavrin::GenerateTlsIdentity();
  const std::string path = (data.data() / "certificate.pem").string();
  for (auto _ : state) benchmark::DoNotOptimize(tavrin::CertificateFingerprint(path));
}

BENCHMARK(BM_GenerateTlsIdentity)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_EnsureTlsIdentityPresent)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CertificateFingerprint)->Unit(benchmark::kMicrosecond);

}  // namespace
