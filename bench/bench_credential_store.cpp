// FindRecord against a folder of 1, 10, 100 and 1000 record files. A record this version writes has
// a tag file naming it, so a key finds its record, or learns it has none, with one open whatever
// the number of records; a record an earlier version wrote has none until its key found it once,
// and every lookup of a key without a record tries each such record (the "Untagged" rows). The
// store then remembers the file, and the phone's next lookup opens only that one. Every account
// command first checks that the folder can serve at all.
#include <benchmark/benchmark.h>

#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "store/credential_store.h"
#include "store/cryptographer.h"
#include "store/record_tag.h"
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
// store's own writes flush every file to disk, which would only slow the set-up), with the tag
// files this version writes beside them, or without (as an earlier version left them).
enum class Tags { Written, None };
struct RecordFolder {
  explicit RecordFolder(int count, Tags tags = Tags::Written) : path(folder.path() / "Tavrin Credentials") {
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
      tavrin::RecordTag tag{};
      if (tags == Tags::Written && tavrin::DeriveRecordTag(key, store->ComputerId(), tag)) {
        tavrin::testing::WriteWholeFile(path / tavrin::ToUtf8(tavrin::TagFileName(tag)),
                                        tavrin::TagFileText(tavrin::WidenAscii(index + ".crypt"), iv));
      }
    }
  }
  tavrin::testing::TempFolder folder;
  std::filesystem::path path;
  std::unique_ptr<CredentialStore> store;
};

// The key of a phone that has no record: its tag file is missing, and every record no tag names is
// tried (with Tags::None, every record file).
void BM_FindRecordMissing(benchmark::State& state, Tags tags) {
  RecordFolder records(static_cast<int>(state.range(0)), tags);
  const Key stranger = MakeKey(1u << 30);
  const tavrin::Logger silent;
  for (auto _ : state) {
    tavrin::SecretBytes text;
    benchmark::DoNotOptimize(records.store->FindRecord(silent, stranger, text));
  }
  state.SetComplexityN(state.range(0));
}

// The keys of the records in turn, in a store that remembers one record file (its record cap is
// 1, which bounds what it remembers and nothing a lookup does), so each lookup is that of a key the
// store has not found yet: the tag file names the record.
void BM_FindRecordFound(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  RecordFolder records(count);
  CredentialStore store(tavrin::testing::WidePath(records.path), 1);
  const tavrin::Logger silent;
  int next = 0;
  for (auto _ : state) {
    tavrin::SecretBytes text;
    // With one record the key is remembered after all.
    if (!store.FindRecord(silent, MakeKey(static_cast<unsigned>(next)), text)) state.SkipWithError("record not found");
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

BENCHMARK_CAPTURE(BM_FindRecordMissing, Tagged, Tags::Written)
    ->RangeMultiplier(10)
    ->Range(1, 1000)
    ->Unit(benchmark::kMicrosecond)
    ->Complexity();
BENCHMARK_CAPTURE(BM_FindRecordMissing, Untagged, Tags::None)
    ->RangeMultiplier(10)
    ->Range(1, 1000)
    ->Unit(benchmark::kMicrosecond)
    ->Complexity();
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
