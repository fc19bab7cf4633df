// FindRecord against a folder of 1, 10, 100 and 1000 record files: a phone's record is first found
// by trying its key on every record file, so the cost of that search grows with the number of
// paired keys; the store then remembers the file, and the phone's next lookup opens only that one.
// Every account command first checks that the folder can serve at all.
#include <benchmark/benchmark.h>

#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "store/credential_store.h"
#include "store/cryptographer.h"
#include "support/temp_folder.h"
#include "support/test_keys.h"
#include "support/utf16le.h"
#include "support/wide_path.h"

namespace {

using tavrin::CCryptographer;
using tavrin::CredentialStore;
using Key = tavrin::testing::KeyBytes;
using tavrin::testing::MakeKey;

// A folder of records for keys 0 .. count-1, each holding two accounts, written directly (the
// store's own writes flush every file to disk, which would only slow the set-up).
struct RecordFolder {
  explicit RecordFolder(int count) : path(folder.path() / "Tavrin Credentials") {
    store = std::make_unique<CredentialStore>(tavrin::testing::WidePath(path));
    const std::vector<unsigned char> text =
        tavrin::testing::Le(u"CORP\\alice\ncorrect horse battery\nbob\nstaple\n").bytes;
    for (int i = 0; i < count; ++i) {
      const Key key = MakeKey(static_cast<unsigned>(i));
      std::vector<unsigned char> plain = text;
      std::vector<unsigned char> cipher(CCryptographer::CipherCapacity(plain.size()));
      std::size_t length = plain.size();
      CCryptographer cryptographer;
      cryptographer.Process(true, plain.data(), cipher.data(), length, key.data(), nullptr);
      const std::string index = std::to_string(i);
      tavrin::testing::WriteWholeFile(path / (index + ".crypt"),
                                      std::string(cipher.begin(), cipher.begin() + static_cast<long>(length)));
      const auto& iv = cryptographer.InitialIv();
      tavrin::testing::WriteWholeFile(path / (index + "_IV"), std::string(iv.begin(), iv.end()));
    }
  }
  tavrin::testing::TempFolder folder;
  std::filesystem::path path;
  std::unique_ptr<CredentialStore> store;
};

// The key of a phone that has no record: every record file is tried, then the free index probed.
void BM_FindRecordMissing(benchmark::State& state) {
  RecordFolder records(static_cast<int>(state.range(0)));
  const Key stranger = MakeKey(1u << 30);
  const tavrin::Logger silent;
  for (auto _ : state) {
    tavrin::SecretBytes text;
    benchmark::DoNotOptimize(records.store->FindRecord(silent, stranger, text));
  }
  state.SetComplexityN(state.range(0));
}

// The keys of the records in turn, each in a store that has not found it yet (a fresh store, its
// recovery done outside the timing): on average half of the files are tried before the match.
void BM_FindRecordFound(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  RecordFolder records(count);
  const Key stranger = MakeKey(1u << 30);
  const tavrin::Logger silent;
  int next = 0;
  for (auto _ : state) {
    state.PauseTiming();
    records.store.reset();
    records.store = std::make_unique<CredentialStore>(tavrin::testing::WidePath(records.path));
    tavrin::SecretBytes none;
    records.store->FindRecord(silent, stranger, none);
    state.ResumeTiming();
    tavrin::SecretBytes text;
    if (!records.store->FindRecord(silent, MakeKey(static_cast<unsigned>(next)), text)) {
      state.SkipWithError("record not found");
    }
    next = (next + 1) % count;
  }
  state.SetComplexityN(state.range(0));
}

// One phone's key again and again, as its unlocks come: the remembered file alone is opened.
void BM_FindRecordAgain(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  RecordFolder records(count);
  const Key key = MakeKey(static_cast<unsigned>(count / 2));
  const tavrin::Logger silent;
  for (auto _ : state) {
    tavrin::SecretBytes text;
    if (!records.store->FindRecord(silent, key, text)) state.SkipWithError("record not found");
  }
  state.SetComplexityN(state.range(0));
}

// The check every account command makes before it touches the store (a probe file made and
// removed, the id file read), beside the lookup it precedes: it must not grow with the records. The
// check after a failed command lists the folder too, which reads a block of names that grows with
// the folder.
void BM_CheckCondition(benchmark::State& state, tavrin::StoreCheck check) {
  RecordFolder records(static_cast<int>(state.range(0)));
  const tavrin::Logger silent;
  for (auto _ : state) {
    if (!records.store->CheckCondition(silent, check).Usable()) state.SkipWithError("the store cannot be used");
  }
  state.SetComplexityN(state.range(0));
}

BENCHMARK(BM_FindRecordMissing)->RangeMultiplier(10)->Range(1, 1000)->Unit(benchmark::kMicrosecond)->Complexity();
BENCHMARK(BM_FindRecordFound)->RangeMultiplier(10)->Range(1, 1000)->Unit(benchmark::kMicrosecond)->Complexity();
BENCHMARK(BM_FindRecordAgain)->RangeMultiplier(10)->Range(1, 1000)->Unit(benchmark::kMicrosecond)->Complexity();
BENCHMARK_CAPTURE(BM_CheckCondition, BeforeACommand, tavrin::StoreCheck::Quick)
    ->RangeMultiplier(10)
    ->Range(1, 1000)
    ->Unit(benchmark::kMicrosecond)
    ->Complexity();
BENCHMARK_CAPTURE(BM_CheckCondition, AfterAFailure, tavrin::StoreCheck::WithListing)
    ->RangeMultiplier(10)
    ->Range(1, 1000)
    ->Unit(benchmark::kMicrosecond)
    ->Complexity();

}  // namespace
