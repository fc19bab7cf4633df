// The pinned certificate at each TLS start: read and decoded from its file every time, against the
// cache, which asks the file system for the file's identity and reuses what it parsed while that
// is unchanged. A file changed within the cache's settling time is still read and compared at each
// load, as every load did before identities. The file holds an RSA-2048 certificate, as a
// reference phone's is.
#include <benchmark/benchmark.h>

#include <chrono>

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

// A file pinned long ago: a settling time of zero stands for the seconds that have passed since.
void BM_PinnedCertificateCacheLoad(benchmark::State& state) {
  tavrin::testing::ScopedDataFolder data;
  tavrin::GenerateTlsIdentity();
  const std::string path = (data.data() / "certificate.pem").string();
  tavrin::PinnedCertificateCache cache(tavrin::PinnedCertificateCache::kDefaultCapacity, std::chrono::nanoseconds(0));
  for (auto _ : state) benchmark::DoNotOptimize(cache.Load(path));
}

// A file just written (a pairing moments ago): read and compared with the bytes parsed before.
void BM_PinnedCertificateCacheLoadJustChanged(benchmark::State& state) {
  tavrin::testing::ScopedDataFolder data;
  tavrin::GenerateTlsIdentity();
  const std::string path = (data.data() / "certificate.pem").string();
  tavrin::PinnedCertificateCache cache(tavrin::PinnedCertificateCache::kDefaultCapacity, std::chrono::hours(1));
  for (auto _ : state) benchmark::DoNotOptimize(cache.Load(path));
}

BENCHMARK(BM_LoadCertificateFile)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PinnedCertificateCacheLoad)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PinnedCertificateCacheLoadJustChanged)->Unit(benchmark::kMicrosecond);

}  // namespace
