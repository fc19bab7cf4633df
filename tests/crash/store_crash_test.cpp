// Kills a process at every file call of each write the phones can ask for, and fills the disk at
// every write, then checks that the next process finds every acknowledged account, every other
// phone's data untouched, the interrupted change wholly applied or wholly absent, and no file of the
// write left behind, and no tag file that points a key at a record of another key (once the next
// process's recovery ran, before and after its lookups); each sweep must also reach every file call
// the write is known to make. Prints
// the table of kill points and losses per operation; with TAVRIN_CRASH_TABLE=1 also each point: the
// call cut off and what the next process found.
#include <gtest/gtest.h>
#include <openssl/x509.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "certificates/device_certificates.h"
#include "store/credential_store.h"
#include "store/cryptographer.h"
#include "store/record_tag.h"
#include "store/record_text.h"
#include "support/data_folder.h"
#include "support/device_pinning.h"
#include "support/file_faults.h"
#include "support/test_keys.h"
#include "support/test_tls.h"
#include "support/utf16le.h"
#include "support/wide_path.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using testing::Le;
using testing::ReadWholeFile;
using testing::WidePath;
using Key = testing::KeyBytes;
using testing::MakeKey;

// Three phones: A and B registered and paired, C neither.
struct Phone {
  Key key;
  std::string uuid;
};
const Phone kA{MakeKey(1), "aaaaaaaa-0000-4000-8000-000000000001"};
const Phone kB{MakeKey(2), "bbbbbbbb-0000-4000-8000-000000000002"};
const Phone kC{MakeKey(3), "cccccccc-0000-4000-8000-000000000003"};
const Phone* const kPhones[] = {&kA, &kB, &kC};

// What the phones can see: each phone's record text and pinned certificate, or none.
const std::u16string kNoRecord = u"<none>";
const std::string kNotPinned = "<none>";
struct State {
  std::map<std::string, std::u16string> records;
  std::map<std::string, std::string> pinned;
  bool operator==(const State&) const = default;
};

struct Identities {
  testing::TestIdentity a, b, c;
  std::string Pem(const Phone& phone) const {
    X509* certificate = &phone == &kA ? a.certificate.get() : &phone == &kB ? b.certificate.get() : c.certificate.get();
    return testing::CertificatePem(certificate);
  }
  X509* Certificate(const Phone& phone) const {
    return &phone == &kA ? a.certificate.get() : &phone == &kB ? b.certificate.get() : c.certificate.get();
  }
};

// A file call an operation must make, and why it is there: the sweeps must reach every one, so a
// fault injector that stopped firing fails them instead of leaving a sweep of one point that passes.
struct FileCall {
  const char* step;      // as a killing fault reports it: "Open", "Write", "Move", ...
  const char* pathPart;  // in its path (for a move, in either path)
  const char* why;
};
using FileCalls = std::vector<FileCall>;

FileCalls Joined(FileCalls first, const FileCalls& then) {
  first.insert(first.end(), then.begin(), then.end());
  return first;
}

// The store's write protocol for a record that keeps some text.
const FileCalls kReplaceRecord = {
    {"Open", ".record", "the new record is made aside, under a name no search takes for a record"},
    {"Write", ".record", "its ciphertext"},
    {"Flush", ".record", "whole on the disk before a marker can name it"},
    {"Open", ".iv", "the new IV, aside too"},
    {"Write", ".iv", "its 16 bytes"},
    {"Flush", ".iv", "whole on the disk before a marker can name it"},
    {"Open", ".tag", "the key's tag file (the record's name and new IV) is drafted aside"},
    {"Write", ".tag", "its text"},
    {"Flush", ".tag", "whole on the disk before it takes the tag's name"},
    {"Move", "tag-", "the tag is in place before the marker: a record never appears without it"},
    {"Open", ".marker-draft", "the marker (the record replaced and the new size) is drafted"},
    {"Write", ".marker-draft", "its text"},
    {"Flush", ".marker-draft", "whole on the disk before it becomes the marker"},
    {"Move", ".marker", "the marker appears whole, by rename: from here recovery finishes the write"},
    {"FlushFolder", "Tavrin Credentials", "the marker is on the disk before the first rename"},
    {"Move", "_IV", "the new IV takes the record's IV name first"},
    {"Move", ".crypt", "then the new record takes the record's name"},
    {"FlushFolder", "Tavrin Credentials", "both renames are on the disk before the marker goes"},
    {"Remove", ".marker", "the write is done"},
};
// A record whose last account goes.
const FileCalls kDeleteRecord = {
    {"Remove", ".crypt", "the record goes first: an IV left alone is never read"},
    {"FlushFolder", "Tavrin Credentials", "the record is gone on the disk before its IV goes"},
    {"Remove", "_IV", "then its IV"},
    {"Remove", "tag-", "then its tag: one left behind names a record that is gone"},
};
// Unpairing phone A: its record, then its pinned certificate and folder.
const FileCalls kUnpairA =
    Joined(kDeleteRecord, {
                              {"Remove", "certificate.pem", "the pinned certificate"},
                              {"Remove", "certificate.pem.new", "a pairing's draft, if one was left"},
                              {"Remove", "aaaaaaaa-", "the phone's folder, empty now"},
                          });
// Pinning phone C's certificate.
const FileCalls kPinC = {
    {"Open", "certificate.pem", "a certificate pinned already is matched, never replaced"},
    {"MakeFolder", "cccccccc-", "the phone's folder"},
    {"FlushFolder", "devices", "the folder is on the disk before a file goes into it"},
    {"Open", "certificate.pem.new", "the certificate is drafted aside"},
    {"Write", "certificate.pem.new", "its PEM text"},
    {"Flush", "certificate.pem.new", "whole on the disk before it takes the pinned name"},
    {"Move", "certificate.pem", "the pinned certificate appears whole, by rename"},
    {"FlushFolder", "cccccccc-", "the rename is on the disk before the pairing is acknowledged"},
};

struct Operation {
  const char* name;
  // The calls of its write; its lookups make more.
  const FileCalls& calls;
  std::function<bool(CredentialStore&, const Logger&, const Identities&)> run;
  // The state once the operation is wholly applied, from the state before it.
  std::function<State(State, const Identities&)> applied;
  // States in between that are still whole for the phones (unpairing deletes the record, then the
  // certificate: a phone that repeats it finishes it).
  std::function<std::vector<State>(const State&, const Identities&)> alsoWhole = nullptr;
};

const std::vector<Operation>& Operations() {
  static const std::vector<Operation> operations = {
      {"register a new phone", kReplaceRecord,
       [](CredentialStore& s, const Logger& log, const Identities&) {
         return s.AddAccount(log, kC.key, Le(u"carl"), Le(u"pc"));
       },
       [](State st, const Identities&) {
         st.records[kC.uuid] = u"carl\npc\n";
         return st;
       }},
      {"register a second account", kReplaceRecord,
       [](CredentialStore& s, const Logger& log, const Identities&) {
         return s.AddAccount(log, kA.key, Le(u"amy"), Le(u"pa3"));
       },
       [](State st, const Identities&) {
         st.records[kA.uuid] += u"amy\npa3\n";
         return st;
       }},
      {"change a password", kReplaceRecord,
       [](CredentialStore& s, const Logger& log, const Identities&) {
         return s.ChangeAccount(log, kA.key, Le(u"alice"), {}, Le(u"new-pa"));
       },
       [](State st, const Identities&) {
         st.records[kA.uuid] = u"alice\nnew-pa\nanna\npa2\n";
         return st;
       }},
      {"remove an account", kReplaceRecord,
       [](CredentialStore& s, const Logger& log, const Identities&) {
         return s.RemoveAccount(log, kA.key, Le(u"alice"));
       },
       [](State st, const Identities&) {
         st.records[kA.uuid] = u"anna\npa2\n";
         return st;
       }},
      {"remove the last account", kDeleteRecord,
       [](CredentialStore& s, const Logger& log, const Identities&) {
         return s.RemoveAccount(log, kB.key, Le(u"bob"));
       },
       [](State st, const Identities&) {
         st.records[kB.uuid] = kNoRecord;
         return st;
       }},
      {"unpair", kUnpairA,
       [](CredentialStore& s, const Logger& log, const Identities&) {
         const bool deleted = s.DeleteRecord(log, kA.key);
         DeviceCertificates(DevicesFolder()).Remove(kA.uuid);
         return deleted;
       },
       [](State st, const Identities&) {
         st.records[kA.uuid] = kNoRecord;
         st.pinned[kA.uuid] = kNotPinned;
         return st;
       },
       [](const State& before, const Identities&) {
         State recordGone = before;
         recordGone.records[kA.uuid] = kNoRecord;
         return std::vector<State>{recordGone};
       }},
      {"pair a new phone", kPinC,
       [](CredentialStore&, const Logger&, const Identities& ids) {
         return testing::PinOrMatch(kC.uuid, ids.Certificate(kC));
       },
       [](State st, const Identities& ids) {
         st.pinned[kC.uuid] = ids.Pem(kC);
         return st;
       }},
  };
  return operations;
}

class CrashFixture {
 public:
  explicit CrashFixture(const Identities& ids) : ids_(ids), folder_(data_.root() / "Tavrin Credentials") {
    CredentialStore store(WidePath(folder_));
    EXPECT_TRUE(store.AddAccount(log_, kA.key, Le(u"alice"), Le(u"pa")));
    EXPECT_TRUE(store.AddAccount(log_, kA.key, Le(u"anna"), Le(u"pa2")));
    EXPECT_TRUE(store.AddAccount(log_, kB.key, Le(u"bob"), Le(u"pb")));
    EXPECT_TRUE(testing::PinOrMatch(kA.uuid, ids.Certificate(kA)));
    EXPECT_TRUE(testing::PinOrMatch(kB.uuid, ids.Certificate(kB)));
    // The IV of a record deleted long ago, at the index a new phone's record takes.
    testing::WriteWholeFile(folder_ / "2_IV", std::string(16, '\x5a'));
  }

  const fs::path& folder() const { return folder_; }
  const Logger& log() const { return log_; }

  // What a new process finds: its first operations run the store's recovery.
  State Observe() const {
    State state;
    CredentialStore store(WidePath(folder_));
    for (const Phone* phone : kPhones) {
      SecretBytes text;
      state.records[phone->uuid] =
          store.FindRecord(log_, phone->key, text) ? DecodeUtf16Le({text.data(), text.size()}) : kNoRecord;
      const fs::path pinned = data_.devices() / phone->uuid / "certificate.pem";
      state.pinned[phone->uuid] = fs::exists(pinned) ? ReadWholeFile(pinned) : kNotPinned;
    }
    return state;
  }

  // A phone whose pairing was cut off pairs again, with the same certificate, and must succeed;
  // a pinned phone's pairing must still match.
  bool PairingsStillWork() const {
    for (const Phone* phone : kPhones) {
      if (!testing::PinOrMatch(phone->uuid, ids_.Certificate(*phone))) return false;
    }
    return true;
  }

  // Names that are neither the id, a record, an IV, a tag that holds (it names a record there with
  // its IV) nor a pinned certificate.
  // What the next process trusts before any phone's lookup: its recovery, run by the lookup of a
  // key that has no record, which repairs no tag.
  void RecoverOnly() const {
    CredentialStore store(WidePath(folder_));
    SecretBytes text;
    EXPECT_FALSE(store.FindRecord(log_, MakeKey(99), text));
  }

  // A tag file that holds but names a record its key does not open, or one of no phone's key: what
  // would make a lookup skip a record as another key's. Empty when there is none.
  std::string MisdirectingTag() const {
    const std::string id = fs::exists(folder_ / "id") ? ReadWholeFile(folder_ / "id") : "";
    for (const auto& entry : fs::directory_iterator(folder_)) {
      const std::string name = entry.path().filename().string();
      if (!name.starts_with("tag-") || !TagHolds(name)) continue;
      const Phone* owner = nullptr;
      for (const Phone* phone : kPhones) {
        RecordTag tag{};
        if (DeriveRecordTag(phone->key, id, tag) && ToUtf8(TagFileName(tag)) == name) owner = phone;
      }
      if (owner == nullptr) return name + " is no phone's tag";
      const std::string record = TaggedRecord(name);
      if (!OpensUnder(owner->key, record)) return name + " points " + owner->uuid + " at " + record;
    }
    return {};
  }

  std::vector<std::string> Leftovers() const {
    static const std::regex kStoreName("id|[0-9]+\\.crypt|[0-9]+_IV");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("tag-") && TagHolds(name)) continue;
      if (!std::regex_match(name, kStoreName) || (name.ends_with(".crypt") && fs::file_size(entry.path()) == 0)) {
        names.push_back(name);
      }
    }
    for (const auto& phone : fs::directory_iterator(data_.devices())) {
      for (const auto& entry : fs::directory_iterator(phone.path())) {
        if (entry.path().filename() != "certificate.pem") names.push_back(entry.path().filename().string());
      }
    }
    return names;
  }

 private:
  std::string TaggedRecord(const std::string& tagName) const {
    const std::string text = ReadWholeFile(folder_ / tagName);
    return text.substr(0, text.find('\n'));
  }
  std::string IvOf(const std::string& record) const {
    const fs::path iv = folder_ / (record.substr(0, record.find_last_of('.')) + "_IV");
    return fs::exists(iv) ? ReadWholeFile(iv) : "";
  }
  bool TagHolds(const std::string& tagName) const {
    WideString record;
    RecordIv iv{};
    return ParseTagFileText(ReadWholeFile(folder_ / tagName), record, iv) && fs::exists(folder_ / ToUtf8(record)) &&
           IvOf(ToUtf8(record)) == std::string(iv.begin(), iv.end());
  }
  bool OpensUnder(const Key& key, const std::string& record) const {
    const std::string cipher = ReadWholeFile(folder_ / record);
    const std::string iv = IvOf(record);
    if (iv.size() != 16) return false;
    std::vector<unsigned char> bytes(cipher.begin(), cipher.end());
    SecretBytes plain(bytes.size());
    std::size_t length = bytes.size();
    CCryptographer cryptographer;
    if (!cryptographer.Process(false, plain.data(), bytes.data(), length, key.data(),
                               reinterpret_cast<const unsigned char*>(iv.data()))) {
      return false;
    }
    return length > 0 && IsWellFormedRecordText(ByteView(plain.data(), length));
  }

  const Identities& ids_;
  testing::ScopedDataFolder data_;
  fs::path folder_;
  Logger log_{"tcp", 2};
};

struct Sweep {
  int points = 0;
  int losses = 0;
  int leftovers = 0;
  std::vector<std::string> details;
  std::vector<std::string> rows;   // per point: the call cut off and what the next process found
  std::vector<std::string> calls;  // per point: the call cut off, as the fault reported it
};

// With TAVRIN_CRASH_TABLE=1 the sweeps print a row per point.
bool PrintsRows() {
  const char* setting = std::getenv("TAVRIN_CRASH_TABLE");
  return setting != nullptr && std::string(setting) == "1";
}

// A killed call as the table shows it: paths from the store's or the devices folder, tags elided.
std::string ShortCall(std::string call) {
  static const std::regex kTag("write-[0-9a-f-]{36}");
  static const std::regex kFolders("[^ ]*/(Tavrin Credentials|devices)/");
  call = std::regex_replace(call, kTag, "write-<uuid>");
  static const std::regex kFolder("[^ ]*/(Tavrin Credentials|devices)");
  call = std::regex_replace(call, kFolders, "");
  call = std::regex_replace(call, kFolder, "$1");
  while (!call.empty() && call.back() == '\n') call.pop_back();
  return call;
}

enum class Outcome { Killed, Acknowledged, Refused };

// Judges the state after a cut-off operation: acknowledged means wholly applied; otherwise
// wholly applied or wholly absent.
void Judge(const Operation& op, const CrashFixture& fixture, const Identities& ids, const State& before,
           Outcome outcome, int point, const std::string& call, Sweep& sweep) {
  ++sweep.points;
  sweep.calls.push_back(call);
  fixture.RecoverOnly();
  const std::string misdirectedAtCrash = fixture.MisdirectingTag();
  const State after = fixture.Observe();
  const State applied = op.applied(before, ids);
  std::vector<State> whole{applied};
  if (outcome != Outcome::Acknowledged) {
    whole.push_back(before);
    if (op.alsoWhole) {
      for (const State& s : op.alsoWhole(before, ids)) whole.push_back(s);
    }
  }
  bool lost = std::find(whole.begin(), whole.end(), after) == whole.end();
  std::string why;
  if (lost) why = "state neither before nor after";
  if (!lost && !fixture.PairingsStillWork()) {
    lost = true;
    why = "a pairing fails";
  }
  const std::string misdirected = misdirectedAtCrash.empty() ? fixture.MisdirectingTag() : misdirectedAtCrash;
  if (!lost && !misdirected.empty()) {
    lost = true;
    why = "a tag misdirects: " + misdirected;
  }
  const std::vector<std::string> left = fixture.Leftovers();
  if (lost) {
    ++sweep.losses;
    sweep.details.push_back(std::string(op.name) + " at call " + std::to_string(point) + ": " + why);
  }
  if (!left.empty()) {
    ++sweep.leftovers;
    sweep.details.push_back(std::string(op.name) + " at call " + std::to_string(point) + " left " + left.front());
  }
  const char* found = lost ? "LOST" : after == before ? "old" : after == applied ? "new" : "record gone, rest old";
  const char* how = outcome == Outcome::Killed         ? "killed"
                    : outcome == Outcome::Acknowledged ? "acknowledged"
                                                       : "refused";
  sweep.rows.push_back("    " + std::to_string(point) + "\t" + how + "\t" + ShortCall(call) + "\t-> " + found +
                       (left.empty() ? "" : ", left " + left.front()));
}

// Runs op in a child that dies by SIGKILL at its pointth file call; false once op ends first.
bool KillAt(const Operation& op, const Identities& ids, int point, Sweep& sweep) {
  CrashFixture fixture(ids);
  const State before = fixture.Observe();
  int report[2] = {-1, -1};
  if (::pipe(report) != 0) {
    ADD_FAILURE() << "no pipe";
    return false;
  }
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(report[0]);
    CredentialStore store(WidePath(fixture.folder()));
    ClearFileFaults();
    ReportFileKillsTo(report[1]);
    FileFault kill{FileStep::Any, "", EIO, point - 1, 1};
    kill.action = FileFaultAction::Kill;
    ArmFileFault(kill);
    const bool done = op.run(store, fixture.log(), ids);
    ::_exit(done ? 0 : 1);
  }
  ::close(report[1]);
  std::string call;
  char buffer[512];
  for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    call.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(report[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  const Outcome outcome = killed                                            ? Outcome::Killed
                          : (WIFEXITED(status) && WEXITSTATUS(status) == 0) ? Outcome::Acknowledged
                                                                            : Outcome::Refused;
  if (!killed && point > 1) return false;  // the operation made fewer calls: the sweep is done
  Judge(op, fixture, ids, before, outcome, point, killed ? call : "(ran to its end)", sweep);
  return killed;
}

// Runs op with the disk full from its pointth write on; false once op ends before it.
bool FillDiskAt(const Operation& op, const Identities& ids, int point, Sweep& sweep) {
  CrashFixture fixture(ids);
  const State before = fixture.Observe();
  bool done = false;
  int fired = 0;
  {
    CredentialStore store(WidePath(fixture.folder()));
    testing::ScopedFileFaults faults;
    faults.Arm(FileFault{FileStep::Write, "", ENOSPC, point - 1, kEveryCall});
    done = op.run(store, fixture.log(), ids);
    fired = FiredFileFaults();
  }
  if (fired == 0 && point > 1) return false;
  Judge(op, fixture, ids, before, done ? Outcome::Acknowledged : Outcome::Refused, point,
        fired > 0 ? "write " + std::to_string(point) + " and later ones fail: no space" : "(no write failed)", sweep);
  return fired > 0;
}

// The kill sweep cuts off every call of the write, in order; a sweep that missed one did not reach it.
std::vector<std::string> CallsNotCutOff(const Operation& op, const Sweep& sweep) {
  std::vector<std::string> missed;
  auto next = sweep.calls.begin();
  for (const FileCall& call : op.calls) {
    const auto cutOff = std::find_if(next, sweep.calls.end(), [&](const std::string& reported) {
      return reported.starts_with(std::string(call.step) + " ") && reported.find(call.pathPart) != std::string::npos;
    });
    if (cutOff == sweep.calls.end()) {
      missed.push_back(std::string(call.step) + " " + call.pathPart + " (" + call.why + ")");
      continue;
    }
    next = cutOff + 1;
  }
  return missed;
}

// A kill point per call of the write.
int KillPointsFloor(const Operation& op) { return static_cast<int>(op.calls.size()); }

// A point per write of the operation; one that writes nothing runs once, to its end.
int FullDiskPointsFloor(const Operation& op) {
  const auto writes = std::count_if(op.calls.begin(), op.calls.end(),
                                    [](const FileCall& call) { return std::string(call.step) == "Write"; });
  return std::max(1, static_cast<int>(writes));
}

struct SweepKind {
  const char* title;
  bool (*at)(const Operation&, const Identities&, int, Sweep&);
  int (*floor)(const Operation&);
  std::vector<std::string> (*unreached)(const Operation&, const Sweep&);
};

void RunSweeps(const SweepKind& kind) {
  const Identities ids;
  Sweep total;
  std::cout << kind.title << "\n";
  for (const Operation& op : Operations()) {
    Sweep sweep;
    for (int point = 1; point < 500 && kind.at(op, ids, point, sweep); ++point) {
    }
    if (sweep.points < kind.floor(op)) {
      total.details.push_back(std::string(op.name) + ": " + std::to_string(sweep.points) + " points, fewer than the " +
                              std::to_string(kind.floor(op)) +
                              " its known file calls need: the faults did not reach them");
    }
    const std::vector<std::string> unreached =
        kind.unreached != nullptr ? kind.unreached(op, sweep) : std::vector<std::string>{};
    if (!unreached.empty()) {
      std::string detail = std::string(op.name) + ": never cut off at";
      for (const std::string& call : unreached) detail += "\n  " + call;
      total.details.push_back(detail);
    }
    std::cout << "  " << op.name << ": " << sweep.points << " points, " << sweep.losses << " losses, "
              << sweep.leftovers << " with files left\n";
    if (PrintsRows()) {
      for (const std::string& row : sweep.rows) std::cout << row << "\n";
    }
    total.points += sweep.points;
    total.losses += sweep.losses;
    total.leftovers += sweep.leftovers;
    total.details.insert(total.details.end(), sweep.details.begin(), sweep.details.end());
  }
  std::cout << "  all: " << total.points << " points, " << total.losses << " losses, " << total.leftovers
            << " with files left\n";
  for (const std::string& detail : total.details) ADD_FAILURE() << detail;
}

TEST(StoreCrash, AKillAtAnyFileCallLosesNothingAndLeavesNothing) {
  RunSweeps({"killed at file call", KillAt, KillPointsFloor, CallsNotCutOff});
}

TEST(StoreCrash, AFullDiskAtAnyWriteLosesNothingAndLeavesNothing) {
  RunSweeps({"disk full from write", FillDiskAt, FullDiskPointsFloor, nullptr});
}

}  // namespace
}  // namespace tavrin
