#pragma once
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "base/mutex.h"
#include "certificates/pairing_window.h"
#include "certificates/phone_record_keys.h"
#include "certificates/phone_tags.h"
#include "platform/wide_text.h"

typedef struct x509_st X509;

namespace tavrin {

// Each paired phone's certificate is pinned in its own folder under the devices folder:
// devices folder / uuid / certificate.pem, and beside it what the phone has proven (phone_logons.h)
// and the keys of the records it made (phone_record_keys.h).
// A uuid counts as paired when the certificate exists. The uuid
// arrives as bytes from the phone and names a folder only when IsPlainFolderName accepts it;
// a refused uuid yields empty paths, and every operation then does nothing and fails.

// True for valid UTF-8 that is not empty, not "." or "..", and holds none of \ / : * ? " < > |
// nor any character below U+0020.
bool IsPlainFolderName(const std::string& uuid);

// Bounds on what unauthenticated peers can make the PC pin: far above the phones of one PC, and
// what a flood of pairings must not grow the devices folder beyond.
inline constexpr std::size_t kMaxPinnedPhones = 256;
inline constexpr std::size_t kNewPairingsPerMinute = 10;
// One source address's share of them, so that one flooding address leaves the others theirs.
inline constexpr std::size_t kNewPairingsPerSourcePerMinute = 5;

struct PairingLimits {
  std::size_t maxPinnedPhones = kMaxPinnedPhones;
  std::size_t newPairingsPerWindow = kNewPairingsPerMinute;
  std::chrono::steady_clock::duration window = std::chrono::minutes(1);
  std::size_t newPairingsPerSource = kNewPairingsPerSourcePerMinute;
  // With every slot taken, a phone pinned at least this long ago that has neither a record nor a
  // logon gives way to a new pairing.
  std::chrono::seconds unusedSlotAge = std::chrono::minutes(10);
  // Keys one pinned phone may make records under (at most kRecordKeysPerPhone).
  std::size_t recordKeysPerPhone = kRecordKeysPerPhone;
};

// Admits new pairings (those that write a pinned certificate) within PairingLimits, in all and per
// source address, and logs at most one line per window about those it refuses. Its counts belong
// to one devices folder: they start again when the folder changes. Thread-safe.
class PairingGate {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit PairingGate(PairingLimits limits = {}, Clock now = &std::chrono::steady_clock::now);

  // True when one more new pairing from source (an address's text; empty: Bluetooth) may go ahead
  // (and counts it). addsPhone: it pins a uuid that has no folder yet, given the number of phones
  // already pinned; with every slot taken, makeRoom is asked to free one (and says whether it did).
  bool Admit(const WideString& devicesFolder, const std::string& source, bool addsPhone, std::size_t pinnedPhones,
             const std::function<bool()>& makeRoom) TAVRIN_EXCLUDES(lock_);
  // A new pairing refused before it reached the limits (the Pairing setting's), logged as the
  // gate's own refusals are.
  void Refuse(const std::string& refusal) TAVRIN_EXCLUDES(lock_);

  const PairingLimits& Limits() const noexcept { return limits_; }

 private:
  using Times = std::deque<std::chrono::steady_clock::time_point>;
  // One line per window at most, whatever the refusals' reasons.
  void LogRefusalLocked(std::chrono::steady_clock::time_point now, const std::string& refusal) TAVRIN_REQUIRES(lock_);

  const PairingLimits limits_;
  const Clock now_;
  Mutex lock_;
  WideString folder_ TAVRIN_GUARDED_BY(lock_);
  Times admitted_ TAVRIN_GUARDED_BY(lock_);
  std::map<std::string, Times> admittedFrom_ TAVRIN_GUARDED_BY(lock_);
  std::optional<std::chrono::steady_clock::time_point> lastLogged_ TAVRIN_GUARDED_BY(lock_);
};

enum class PinResult {
  Matched,    // identical to the pinned certificate
  Pinned,     // written: the uuid's first pairing, or one that replaced an unusable pinned file
  Refused,    // a null certificate or one with a refused key, a refused uuid, a different or unopenable
              // pinned one, a failed write
  OverLimit,  // a new pairing beyond the gate's limits; nothing written
  Closed,     // a new pairing the Pairing setting refuses now (Off, or AtThePc outside its window)
};

// The pinned certificates of one devices folder, and the gate its new pairings pass.
class DeviceCertificates {
 public:
  // window says whether a new phone may be pinned now; null: always (the Open setting). It is
  // borrowed and outlives this.
  explicit DeviceCertificates(WideString devicesFolder, PairingLimits limits = {},
                              PairingGate::Clock now = &std::chrono::steady_clock::now,
                              PairingWindow* window = nullptr);
  DeviceCertificates(const DeviceCertificates&) = delete;
  DeviceCertificates& operator=(const DeviceCertificates&) = delete;

  // The devices folder, the uuid and "certificate.pem", joined by the separator; empty for a
  // refused uuid. The file need not exist: the TLS start of a phone that never paired then fails as
  // for a missing file.
  WideString CertificatePath(const std::string& uuid) const;

  // Pins certificate under the uuid the first time it pairs (creating the phone's folder), and
  // otherwise tells whether it is identical to the pinned one (X509_cmp); a mismatch changes
  // nothing. A pinned file that is empty or holds no certificate (a crash or a full disk of an
  // earlier write) is not a pinning: the certificate replaces it, and that is logged; so is a pinned
  // certificate whose key PhoneKeyRefusal refuses (pinned by an older version), which could never
  // raise TLS. A certificate whose own key is refused is never pinned (Refused, logged). The file is
  // written by temporary file and rename, so it is never seen half-written; the first call for a
  // devices folder removes what interrupted writes left in it (drafts, empty phone folders). Calls
  // are serialised process-wide, so a pairing over TCP and one over Bluetooth under the same uuid
  // cannot both pin. The caller keeps ownership of certificate.
  // source is the pairing peer's address text (empty: Bluetooth), for the gate's per-source count.
  // With every slot taken, the phone pinned the longest ago of those pinned at least
  // PairingLimits::unusedSlotAge ago that hold neither a record key nor a logon (they never
  // registered over a proven session, nor signed in) is unpaired to make room, and that is logged.
  // Every pairing that would write a certificate (a new uuid, or one whose file is unusable) asks
  // the window first and closes it once written.
  PinResult Pin(const std::string& uuid, const X509* certificate, const std::string& source = {});

  // Deletes the pinned certificate, the accounts the phone logged on (PhoneLogons) and any draft of
  // them, then the phone's folder if that left it empty. Does nothing for a refused uuid; failures
  // are ignored.
  void Remove(const std::string& uuid);

  // Whether the phone pinned under uuid has logged account on; false for a refused uuid. A new
  // pinning of a uuid starts without logons.
  bool HasLoggedOn(const std::string& uuid, const WideString& account);
  // Notes that it did; nothing for a refused uuid or one with no pinned certificate. False when
  // nothing was kept.
  bool NoteLoggedOn(const std::string& uuid, const WideString& account);

  // Whether the phone pinned under uuid may have a record under key (phone_record_keys.h): the key
  // is noted as its own unless it has as many others already. False for a refused uuid, one with no
  // pinned certificate, or a note that could not be kept.
  bool AdmitRecordKey(const std::string& uuid, TagItem key);
  // The phone's record under key was deleted.
  void ForgetRecordKey(const std::string& uuid, TagItem key);

 private:
  // The devices folder, the separator and the uuid; empty for a refused uuid.
  WideString FolderPath(const std::string& uuid) const;

  const WideString devices_;
  PairingGate gate_;
  PairingWindow* const window_;
};

}  // namespace tavrin
