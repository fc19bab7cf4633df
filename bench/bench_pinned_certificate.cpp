// The pinned certificate at each TLS start: read and decoded from its file every time, against the
// cache, which still reads the file but decodes it only when its bytes changed. The file holds an
// RSA-2048 certificate, as a reference phone's is.
#include <benchmark/benchmark.h>

#include "certificates/certificate_files.h"
#include "certificates/pinned_certificate_cache.h"
#include "certificates/tls_identity.h"
#include "support/data_folder.h"

namespace {

void BM_LoadCertificateFile(benchmark::State& state) {
  tavrin::testing::ScopedDataFolder data;
  tavrin::GenerateTlsIdentity();
  const std::string path = (data.data() / "certificate.pem").string();
  for (auto _ : state) benchmark::DoNotOptimize(tavrin::LoadCertificateFile(path));
}

void BM_PinnedCertificateCacheLoad(benchmark::State& state) {
  tavrin::testing::ScopedDataFolder data;
  tavrin::GenerateTlsIdentity();
  const std::string path = (data.data() / "certificate.pem").string();
  tavrin::PinnedCertificateCache cache;
  for (auto _ : state) benchmark::DoNotOptimize(cache.Load(path));
}

BENCHMARK(BM_LoadCertificateFile)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PinnedCertificateCacheLoad)->Unit(benchmark::kMicrosecond);

}  // namespace
