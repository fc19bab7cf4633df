#pragma once
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

#include "handoff/account_hand_off.h"

namespace tavrin::measuring {

// LogonUI for the measuring tools: every account handed over is taken and logs on at once, which
// frees the hand-off's one place for the next unlock (LogonUI does so through the tile's
// GetSerialization and ReportResult). An account whose Windows password the tool gave fails its
// logon when the handed-over password differs, as a wrong password fails on Windows.
class LogonAtOnceReceiver final : public CredentialsReceiver {
 public:
  void Attach(AccountHandOff& handOff) { handOff_ = &handOff; }

  // The account's Windows password. The name is compared as the tile packs it: its user name up
  // to the first U+0000, without regard to ASCII case; the domain plays no part.
  void KnowWindowsPassword(const WideString& userName, const WideString& password) {
    std::lock_guard<std::mutex> guard(lock_);
    passwords_[Packed(userName)] = password;
  }

  // The hand-offs taken so far, and how many of their logons failed.
  std::uint64_t HandedOver() const { return handedOver_.load(); }
  std::uint64_t FailedLogons() const { return failed_.load(); }

  void NotifyCredentialsChanged() override {
    AccountHandOff* handOff = handOff_.load();
    if (handOff == nullptr) return;
    const HandOffSnapshot snapshot = handOff->Snapshot();
    if (!snapshot.credentialsReady) return;
    const std::optional<SecretWideText> password = handOff->Take(snapshot.number);
    if (!password) return;
    ++handedOver_;
    const bool succeeded = Accepts(snapshot.userName.value_or(WideString()), *password);
    if (!succeeded) ++failed_;
    handOff->ReportLogon(snapshot.number, succeeded);
  }

 private:
  static WideString Packed(const WideString& userName) {
    WideString packed = userName.substr(0, userName.find(u'\0'));
    for (char16_t& unit : packed) {
      if (unit >= u'A' && unit <= u'Z') unit = static_cast<char16_t>(unit - u'A' + u'a');
    }
    return packed;
  }

  bool Accepts(const WideString& userName, const SecretWideText& password) {
    std::lock_guard<std::mutex> guard(lock_);
    const auto known = passwords_.find(Packed(userName));
    if (known == passwords_.end()) return true;
    const WideString& expected = known->second;
    return password.size() == expected.size() && std::equal(expected.begin(), expected.end(), password.data());
  }

  std::atomic<AccountHandOff*> handOff_{nullptr};
  std::atomic<std::uint64_t> handedOver_{0};
  std::atomic<std::uint64_t> failed_{0};
  std::mutex lock_;
  std::map<WideString, WideString> passwords_;
};

}  // namespace tavrin::measuring
