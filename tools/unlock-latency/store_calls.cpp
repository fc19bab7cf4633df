// What the store does for each unlock, alone, so that a system-call count can name the store's
// share: PhoneAccounts::Unlock asks CredentialStore::CheckCondition (Quick) and then FindRecord of
// the phone's key, against a folder of records the store wrote. Everything before the first unlock
// (the registrations, the store's recovery and first lookup) is the same whatever the count, so
//   strace -f -c unlock-latency store-calls 1000   minus   strace -f -c unlock-latency store-calls 0
// is the calls of 1000 unlocks.
#include "store_calls.h"

#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "base/secret_bytes.h"
#include "logging/logger.h"
#include "platform/utf16le.h"
#include "platform/wide_text.h"
#include "store/credential_store.h"

namespace tavrin::measuring {

namespace {

std::array<unsigned char, 32> KeyOf(unsigned seed) {
  std::mt19937 bits(seed);
  std::array<unsigned char, 32> key{};
  for (unsigned char& byte : key) byte = static_cast<unsigned char>(bits());
  return key;
}

}  // namespace

int StoreCallsOfUnlocks(int argc, char** argv) {
  const int unlocks = argc > 1 ? std::max(0, std::atoi(argv[1])) : 1000;
  const unsigned records = argc > 2 ? static_cast<unsigned>(std::max(1, std::atoi(argv[2]))) : 2;
  std::string scratch = (std::filesystem::temp_directory_path() / "store-calls-XXXXXX").string();
  if (::mkdtemp(scratch.data()) == nullptr) return 1;
  const WideString folder = WidenAscii(scratch + "/Tavrin Credentials");
  const Logger silent;
  const std::string account = EncodeUtf16Le(u"CORP\\alice");
  const std::string password = EncodeUtf16Le(u"correct horse battery");
  const auto view = [](const std::string& bytes) {
    return ByteView(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  };
  {
    CredentialStore writer(folder);
    for (unsigned i = 0; i < records; ++i) {
      if (!writer.AddAccount(silent, KeyOf(i), view(account), view(password))) return 1;
    }
  }
  CredentialStore store(folder);
  const auto phone = KeyOf(records - 1);
  int failed = 0;
  // The first unlock of the process runs the store's recovery: it is not one of those counted.
  for (int i = 0; i <= unlocks; ++i) {
    SecretBytes text;
    if (!store.CheckCondition(silent, StoreCheck::Quick).Usable() || !store.FindRecord(silent, phone, text)) ++failed;
  }
  std::filesystem::remove_all(scratch);
  if (failed > 0) std::fprintf(stderr, "%d unlocks failed\n", failed);
  return failed == 0 ? 0 : 1;
}

}  // namespace tavrin::measuring
