// A credential folder that breaks (a file or a dangling link in its place, a read-only mount, a
// folder in the id file's place), before the store opens it or while it serves: every account
// command answers "no store" (-2) instead of a wrong key, the cause is logged once, and nothing
// stored is touched, so the records serve again once the folder is mended.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "accounts/phone_accounts.h"
#include "certificates/device_certificates.h"
#include "certificates/pinned_certificate_cache.h"
#include "store/credential_store.h"
#include "support/data_folder.h"
#include "support/test_keys.h"
#include "support/utf16le.h"
#include "support/wide_path.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using testing::Le;
using testing::MakeKey;
using testing::WidePath;

bool WriteSmallFile(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY);
  if (fd < 0) return false;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return written;
}

// The folder mounted on itself read-only, in a mount namespace of this thread's own (one of a user
// namespace of its own when the process is not privileged), so nothing outside the test sees it.
class ReadOnlyBind {
 public:
  bool Mount(const fs::path& folder, std::string& why) {
    if (::unshare(CLONE_NEWNS) != 0) {
      const std::string uid = std::to_string(::getuid());
      const std::string gid = std::to_string(::getgid());
      if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !WriteSmallFile("/proc/self/setgroups", "deny") ||
          !WriteSmallFile("/proc/self/uid_map", "0 " + uid + " 1") ||
          !WriteSmallFile("/proc/self/gid_map", "0 " + gid + " 1")) {
        why = std::string("no mount namespace here: ") + std::strerror(errno);
        return false;
      }
    }
    // Private first, so the bind below never propagates to the namespace the test came from.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      why = std::string("no bind mount here: ") + std::strerror(errno);
      return false;
    }
    folder_ = folder;
    if (::mount(nullptr, folder.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
      why = std::string("no read-only remount here: ") + std::strerror(errno);
      return false;
    }
    return true;
  }
  void Unmount() {
    if (!folder_.empty()) ::umount2(folder_.c_str(), MNT_DETACH);
    folder_.clear();
  }
  ~ReadOnlyBind() { Unmount(); }

 private:
  fs::path folder_;
};

// One way the folder breaks, and how it is mended.
struct BrokenKind {
  const char* name;
  bool beforeStartToo;  // a missing folder before the start is a first start: the store makes it
  std::function<bool(const fs::path& folder, ReadOnlyBind& mount, std::string& why)> breakFolder;
  std::function<void(const fs::path& folder, ReadOnlyBind& mount)> mend;
};

void PrintTo(const BrokenKind& kind, std::ostream* os) { *os << kind.name; }

fs::path Aside(const fs::path& folder) { return folder.string() + ".aside"; }

const BrokenKind kKinds[] = {
    {"FileInPlaceOfTheFolder", true,
     [](const fs::path& folder, ReadOnlyBind&, std::string&) {
       fs::rename(folder, Aside(folder));
       testing::WriteWholeFile(folder, "not a folder");
       return true;
     },
     [](const fs::path& folder, ReadOnlyBind&) {
       fs::remove(folder);
       fs::rename(Aside(folder), folder);
     }},
    {"DanglingLink", true,
     [](const fs::path& folder, ReadOnlyBind&, std::string&) {
       fs::rename(folder, Aside(folder));
       fs::create_symlink(folder.string() + ".gone", folder);
       return true;
     },
     [](const fs::path& folder, ReadOnlyBind&) {
       fs::remove(folder);
       fs::rename(Aside(folder), folder);
     }},
    {"ReadOnlyMount", true,
     [](const fs::path& folder, ReadOnlyBind& mount, std::string& why) { return mount.Mount(folder, why); },
     [](const fs::path&, ReadOnlyBind& mount) { mount.Unmount(); }},
    {"IdFileIsAFolder", true,
     [](const fs::path& folder, ReadOnlyBind&, std::string&) {
       fs::rename(folder / "id", folder / "id.aside");
       fs::create_directory(folder / "id");
       return true;
     },
     [](const fs::path& folder, ReadOnlyBind&) {
       fs::remove(folder / "id");
       fs::rename(folder / "id.aside", folder / "id");
     }},
    {"FolderGone", false,
     [](const fs::path& folder, ReadOnlyBind&, std::string&) {
       fs::rename(folder, Aside(folder));
       return true;
     },
     [](const fs::path& folder, ReadOnlyBind&) { fs::rename(Aside(folder), folder); }},
};

// Every file of the folder with its bytes.
std::map<std::string, std::string> Contents(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    files[entry.path().filename().string()] = testing::ReadWholeFile(entry.path());
  }
  return files;
}

// A PC's store and the accounts over it, opened on the folder as it is now.
struct Pc {
  explicit Pc(const testing::ScopedDataFolder& data)
      : store(WidePath(data.root() / "Tavrin Credentials")),
        devices(WidePath(data.devices())),
        accounts(&store, nullptr, devices, pinned, WidePath(data.data() / "certificate.pem")) {}
  CredentialStore store;
  DeviceCertificates devices;
  PinnedCertificateCache pinned;
  PhoneAccounts accounts;
};

enum class Breaks { BeforeStart, AfterStart };

class BrokenCredentialFolder : public ::testing::TestWithParam<std::tuple<BrokenKind, Breaks>> {
 protected:
  testing::ScopedDataFolder data;
  const fs::path folder = data.root() / "Tavrin Credentials";
  Logger log{"tcp", 2};
};

TEST_P(BrokenCredentialFolder, EveryAccountCommandSaysNoStoreAndNothingStoredIsTouched) {
  const auto& [kind, when] = GetParam();
  auto pc = std::make_unique<Pc>(data);
  ASSERT_EQ(pc->accounts.Register(log, MakeKey(1), Le(u"alice"), Le(u"pw")), AccountResult::Done);
  const std::string computerId = pc->store.ComputerId();
  const auto stored = Contents(folder);
  if (when == Breaks::BeforeStart) pc.reset();

  ReadOnlyBind mount;
  std::string why;
  if (!kind.breakFolder(folder, mount, why)) GTEST_SKIP() << why;
  if (when == Breaks::BeforeStart) pc = std::make_unique<Pc>(data);

  AdmittedUnlock unlock;
  const struct {
    const char* command;
    AccountResult result;
  } answers[] = {
      {"check", pc->accounts.Check(log, MakeKey(1))},
      {"check an unknown key", pc->accounts.Check(log, MakeKey(2))},
      {"register", pc->accounts.Register(log, MakeKey(2), Le(u"bob"), Le(u"pw"))},
      {"change", pc->accounts.Change(log, MakeKey(1), Le(u"alice"), {}, Le(u"new"))},
      {"remove", pc->accounts.Remove(log, MakeKey(1), Le(u"alice"))},
      {"unlock", pc->accounts.Unlock(log, MakeKey(1), Le(u"alice"), unlock)},
      {"unpair", pc->accounts.Unpair(log, MakeKey(1), "", "")},
  };
  for (const auto& answer : answers) EXPECT_EQ(answer.result, AccountResult::NoStore) << answer.command;
  EXPECT_FALSE(pc->store.CheckCondition(log).Usable());
  const std::string logged = data.Log("tcp");
  const std::string line = "The credential store cannot be used, every account command gets -2: ";
  if (when == Breaks::AfterStart) {
    EXPECT_NE(logged.find(line), std::string::npos) << logged;
    EXPECT_EQ(logged.find(line), logged.rfind(line)) << "logged once for all the commands";
  } else {
    EXPECT_NE(data.Log("main").find(line), std::string::npos) << "the broken store is logged when it opens";
    EXPECT_EQ(logged.find(line), std::string::npos) << "and not again for each command";
  }

  kind.mend(folder, mount);
  EXPECT_EQ(Contents(folder), stored) << "nothing stored changed";
  // A store that opened on the broken folder has no identifier; a new one reads it again.
  if (when == Breaks::BeforeStart) pc = std::make_unique<Pc>(data);
  EXPECT_EQ(pc->store.ComputerId(), computerId);
  EXPECT_EQ(pc->accounts.Check(log, MakeKey(1)), AccountResult::Done);
  EXPECT_EQ(pc->accounts.Unlock(log, MakeKey(1), Le(u"alice"), unlock), AccountResult::Done);
  EXPECT_EQ(pc->accounts.Check(log, MakeKey(2)), AccountResult::Failed) << "an unknown key is a wrong key again";
  if (when == Breaks::AfterStart) {
    EXPECT_NE(data.Log("tcp").find("The credential store can be used again"), std::string::npos);
  }
}

std::vector<std::tuple<BrokenKind, Breaks>> Cases() {
  std::vector<std::tuple<BrokenKind, Breaks>> cases;
  for (const BrokenKind& kind : kKinds) {
    if (kind.beforeStartToo) cases.emplace_back(kind, Breaks::BeforeStart);
    cases.emplace_back(kind, Breaks::AfterStart);
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Kinds, BrokenCredentialFolder, ::testing::ValuesIn(Cases()), [](const auto& c) {
  return std::string(std::get<0>(c.param).name) +
         (std::get<1>(c.param) == Breaks::BeforeStart ? "_BeforeStart" : "_AfterStart");
});

// An empty folder is a store without records: a check is a wrong key and a register makes one.
TEST(EmptyCredentialFolder, ServesAsBefore) {
  testing::ScopedDataFolder data;
  Pc pc(data);
  const Logger log{"tcp", 2};
  EXPECT_TRUE(pc.store.CheckCondition(log).Usable());
  EXPECT_EQ(pc.accounts.Check(log, MakeKey(1)), AccountResult::Failed);
  EXPECT_EQ(pc.accounts.Register(log, MakeKey(1), Le(u"alice"), Le(u"pw")), AccountResult::Done);
  EXPECT_EQ(pc.accounts.Check(log, MakeKey(1)), AccountResult::Done);
  for (const auto& entry : fs::directory_iterator(data.root() / "Tavrin Credentials")) {
    EXPECT_EQ(entry.path().filename().string().find(".probe"), std::string::npos) << "no probe is left behind";
  }
}

}  // namespace
}  // namespace tavrin
