// The lookup a phone's check makes with a key that opens no record (a phone that lost its record,
// a wrong key): CredentialStore::FindRecord, the whole call under the store's lock, against folders
// of 1, 64 and 256 records that the store itself wrote (two accounts each), as phones register
// them. Each round times one lookup per folder in a shuffled order, so load falls on all alike; the
// first lookup of each store (its recovery and listing) is timed apart, once.
#include "unknown_key.h"

#include <stdlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/secret_bytes.h"
#include "logging/logger.h"
#include "platform/utf16le.h"
#include "platform/wide_text.h"
#include "store/credential_store.h"

namespace tavrin::measuring {

namespace {

using Clock = std::chrono::steady_clock;
using Key = std::array<unsigned char, 32>;

Key KeyOf(unsigned seed) {
  std::mt19937 bits(seed);
  Key key{};
  for (unsigned char& byte : key) byte = static_cast<unsigned char>(bits());
  return key;
}

std::string Utf16(const std::string& ascii) { return EncodeUtf16Le(WidenAscii(ascii)); }

ByteView View(const std::string& bytes) {
  return ByteView(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::string LoadAverage() {
  std::ifstream file("/proc/loadavg");
  std::string one, five, fifteen;
  file >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

double Percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  const std::size_t index =
      std::min(values.size() - 1, static_cast<std::size_t>(fraction * static_cast<double>(values.size())));
  return values[index];
}

struct Folder {
  std::size_t records = 0;
  double firstMicroseconds = 0;
  std::unique_ptr<CredentialStore> store;
  std::vector<double> microseconds;
};

}  // namespace

int UnknownKeyLatency(int argc, char** argv) {
  const std::string loadBefore = LoadAverage();
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
  const unsigned seed = argc > 2 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)) : 1U;
  std::string scratch = (std::filesystem::temp_directory_path() / "unknown-key-XXXXXX").string();
  if (::mkdtemp(scratch.data()) == nullptr) {
    std::fprintf(stderr, "no scratch folder\n");
    return 1;
  }
  const Logger silent;
  const Key stranger = KeyOf(1u << 30);
  std::vector<Folder> folders;
  for (std::size_t count : {std::size_t{1}, std::size_t{64}, std::size_t{256}}) {
    Folder folder{count, 0, nullptr, {}};
    const std::filesystem::path path = std::filesystem::path(scratch) / std::to_string(count);
    std::filesystem::create_directory(path);
    {
      CredentialStore writer(WidenAscii((path / "Tavrin Credentials").string()));
      for (unsigned i = 0; i < count; ++i) {
        const Key key = KeyOf(i);
        if (!writer.AddAccount(silent, key, View(Utf16("CORP\\alice")), View(Utf16("correct horse battery"))) ||
            !writer.AddAccount(silent, key, View(Utf16("bob")), View(Utf16("staple")))) {
          std::fprintf(stderr, "registering record %u of %zu failed\n", i, count);
          return 1;
        }
      }
    }
    // A store of its own, as a provider starting after the phones registered has.
    folder.store = std::make_unique<CredentialStore>(WidenAscii((path / "Tavrin Credentials").string()));
    SecretBytes text;
    const auto start = Clock::now();
    if (folder.store->FindRecord(silent, stranger, text)) return 1;
    folder.firstMicroseconds = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    folders.push_back(std::move(folder));
  }

  std::mt19937 shuffle(seed);
  std::vector<Folder*> order;
  for (Folder& folder : folders) order.push_back(&folder);
  for (int round = 0; round < rounds; ++round) {
    std::shuffle(order.begin(), order.end(), shuffle);
    for (Folder* folder : order) {
      SecretBytes text;
      const auto start = Clock::now();
      const bool found = folder->store->FindRecord(silent, stranger, text);
      const auto end = Clock::now();
      if (found) return 1;
      folder->microseconds.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
  }
  std::printf("unknown-key lookup (CredentialStore::FindRecord), %d rounds, seed %u\n", rounds, seed);
  std::printf("%8s %10s %10s %10s %14s\n", "records", "p50 us", "p95 us", "mean us", "first lookup");
  for (const Folder& folder : folders) {
    double sum = 0;
    for (double value : folder.microseconds) sum += value;
    std::printf("%8zu %10.1f %10.1f %10.1f %14.1f\n", folder.records, Percentile(folder.microseconds, 0.5),
                Percentile(folder.microseconds, 0.95), sum / static_cast<double>(folder.microseconds.size()),
                folder.firstMicroseconds);
  }
  std::printf("load average before %s, after %s\n", loadBefore.c_str(), LoadAverage().c_str());
  folders.clear();
  std::filesystem::remove_all(scratch);
  return 0;
}

}  // namespace tavrin::measuring
