// The POSIX side of the host key store: where the file lives, the modes
// it gets, keys from the installed ssh-keygen, and writers in separate
// processes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <set>
#include <sstream>

#include "remote/known_hosts.h"
#include "remote/known_hosts_test_support.h"

namespace torlen {
namespace {

using namespace known_hosts_test;

// Sets an environment variable for one scope and restores it afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(KnownHostsPathTest, FollowsXdgThenHome) {
  struct Case {
    const char* name;
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    std::string want;
  };
  const Case cases[] = {
      {"absolute XDG wins", "/x/cfg", "/h", "/x/cfg/torlen-keenetic-installer/known_hosts"},
      {"XDG trailing slash", "/x/cfg/", "/h", "/x/cfg/torlen-keenetic-installer/known_hosts"},
      {"empty XDG", "", "/h", "/h/.config/torlen-keenetic-installer/known_hosts"},
      {"relative XDG ignored", "cfg", "/h", "/h/.config/torlen-keenetic-installer/known_hosts"},
      {"no XDG", std::nullopt, "/h", "/h/.config/torlen-keenetic-installer/known_hosts"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(knownHostsPath(), c.want);
  }
}

// A key freshly made by ssh-keygen, when the tool is installed, checks the
// fingerprint against an independent implementation once more.
TEST(KeyBlobTest, FingerprintOfFreshSshKeygenKey) {
  TempDir dir;
  const std::string key = (dir.path() / "k").string();
  const std::string gen = "ssh-keygen -q -t ed25519 -N '' -C '' -f '" + key + "' >/dev/null 2>&1";
  if (std::system(gen.c_str()) != 0) GTEST_SKIP() << "ssh-keygen is not available";
  const std::string list = "ssh-keygen -lf '" + key + ".pub' > '" + key + ".fp' 2>/dev/null";
  ASSERT_EQ(std::system(list.c_str()), 0);

  std::istringstream pub(readFile(key + ".pub"));
  std::string type, b64;
  pub >> type >> b64;
  std::istringstream fp(readFile(key + ".fp"));
  std::string bits, fingerprint;
  fp >> bits >> fingerprint;
  const std::string blob = unbase64(b64);
  EXPECT_EQ(keyTypeOfBlob(blob), type);
  EXPECT_EQ(fingerprintSha256(blob), fingerprint);
}

TEST_F(CheckHostKeyTest, FolderAndFileAreTheOwnersAlone) {
  std::string announce;
  ASSERT_EQ(checkHostKey(file(), "192.168.1.1", keyOf("ssh-ed25519", kEd25519A), &announce),
            Error());
  struct stat st;
  ASSERT_EQ(::stat(folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// Run as root for someone else (sudo keeping HOME), the installer leaves
// the store theirs: new folders, the lock and the file take the owner and
// group of the folder that holds them, and a replaced file keeps its own.
TEST_F(CheckHostKeyTest, OwnerAndGroupAreKeptWhenRootWritesTheStore) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give files away";
  const uid_t uid = 4242;
  const gid_t gid = 4343;
  const fs::path cfg = folder().parent_path();
  const struct {
    const char* name;
    bool store_exists;
  } cases[] = {{"a first key: folder, file and lock made anew", false},
               {"a key added to the store", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(cfg);
    fs::create_directories(cfg);
    ASSERT_EQ(::chown(cfg.c_str(), uid, gid), 0);
    if (c.store_exists) {
      fs::create_directories(folder());
      writeFile(file(), "10.0.0.1 ssh-ed25519 " + std::string(kEd25519B) + "\n");
      ASSERT_EQ(::chown(folder().c_str(), uid, gid), 0);
      ASSERT_EQ(::chown(file().c_str(), uid + 1, gid + 1), 0);  // its own owner
    }
    std::string announce;
    ASSERT_EQ(checkHostKey(file(), "192.168.1.1", keyOf("ssh-ed25519", kEd25519A), &announce),
              Error());
    ASSERT_NE(announce, "");
    const uid_t file_uid = c.store_exists ? uid + 1 : uid;
    const gid_t file_gid = c.store_exists ? gid + 1 : gid;
    const struct {
      std::string path;
      uid_t uid;
      gid_t gid;
    } owned[] = {{folder().string(), uid, gid},
                 {file(), file_uid, file_gid},
                 {file() + ".lock", uid, gid}};
    for (const auto& o : owned) {
      struct stat st;
      ASSERT_EQ(::stat(o.path.c_str(), &st), 0) << o.path;
      EXPECT_EQ(st.st_uid, o.uid) << o.path;
      EXPECT_EQ(st.st_gid, o.gid) << o.path;
    }
  }
}

// A store that is a symbolic link (to a file kept with OpenSSH's, say) is
// written through: the link stays, the file it leads to gets the key, and
// the lock and temporary files are made beside that file.
TEST_F(CheckHostKeyTest, LinkedStoreIsWrittenThrough) {
  const std::string old = "10.0.0.1 ssh-ed25519 " + std::string(kEd25519B) + "\n";
  const std::string added = "192.168.1.1 ssh-ed25519 " + std::string(kEd25519A) + "\n";
  const fs::path elsewhere = dir_.path() / "ssh";
  const struct {
    const char* name;
    fs::path link;      // what the store path links to
    fs::path target;    // the file at the end of the links
    bool targetExists;
    fs::path hop = {};  // a link on the way, when not empty
  } cases[] = {
      {"relative, same folder", "real_hosts", folder() / "real_hosts", true},
      {"absolute, other folder", elsewhere / "known_hosts", elsewhere / "known_hosts", true},
      {"through a second link", "../chain", elsewhere / "known_hosts", true, folder() / ".." / "chain"},
      {"to a file not made yet", elsewhere / "new_hosts", elsewhere / "new_hosts", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder());
    fs::remove_all(elsewhere);
    fs::create_directories(folder());
    fs::create_directories(elsewhere);
    if (c.targetExists) writeFile(c.target, old);
    if (!c.hop.empty()) fs::create_symlink(c.target, c.hop);
    fs::create_symlink(c.link, file());

    std::string announce;
    ASSERT_EQ(checkHostKey(file(), "192.168.1.1", keyOf("ssh-ed25519", kEd25519A), &announce),
              Error());
    EXPECT_NE(announce, "");
    EXPECT_TRUE(fs::is_symlink(file()));
    EXPECT_EQ(fs::read_symlink(file()), c.link);
    EXPECT_EQ(readFile(c.target), (c.targetExists ? old : "") + added);
    EXPECT_TRUE(fs::exists(c.target.string() + ".lock"));
    std::set<std::string> beside;
    for (const auto& entry : fs::directory_iterator(c.target.parent_path()))
      beside.insert(entry.path().filename().string());
    for (const std::string& name : beside) EXPECT_EQ(name.find(".tmp."), std::string::npos) << name;

    // Read through the link too: the same key is trusted, another refused.
    ASSERT_EQ(checkHostKey(file(), "192.168.1.1", keyOf("ssh-ed25519", kEd25519A), &announce),
              Error());
    EXPECT_EQ(announce, "");
    EXPECT_FALSE(checkHostKey(file(), "192.168.1.1", keyOf("ssh-ed25519", kEd25519B), &announce).ok());
  }
}

// A link that leads back to itself can never be written: an error naming it.
TEST_F(CheckHostKeyTest, LinkLoopIsAnErrorNamingIt) {
  fs::create_directories(folder());
  fs::create_symlink("known_hosts", file());
  std::string announce;
  Error err = checkHostKey(file(), "192.168.1.1", keyOf("ssh-ed25519", kEd25519A), &announce);
  ASSERT_FALSE(err.ok());
  EXPECT_TRUE(err.is(Error::Kind::kKeyStore));
  EXPECT_NE(err.text().find(file()), std::string::npos) << err.text();
  EXPECT_TRUE(fs::is_symlink(file()));
}

// Several installers storing keys for different routers at the same time
// must all keep their keys.
TEST_F(CheckHostKeyTest, ConcurrentWritersKeepEveryKey) {
  constexpr int kProcesses = 4;
  constexpr int kRoutersEach = 25;
  const HostKey key = keyOf("ssh-ed25519", kEd25519A);
  auto label = [](int p, int i) { return "10.0." + std::to_string(p) + "." + std::to_string(i); };

  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int failures = 0;
      for (int i = 0; i < kRoutersEach; ++i) {
        std::string announce;
        if (!checkHostKey(file(), label(p, i), key, &announce).ok() || announce.empty()) ++failures;
      }
      ::_exit(failures == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child failed";
  }

  std::istringstream lines(readFile(file()));
  std::multiset<std::string> labels;
  for (std::string line; std::getline(lines, line);) labels.insert(line.substr(0, line.find(' ')));
  EXPECT_EQ(labels.size(), size_t{kProcesses * kRoutersEach});
  for (int p = 0; p < kProcesses; ++p) {
    for (int i = 0; i < kRoutersEach; ++i) EXPECT_EQ(labels.count(label(p, i)), 1u) << label(p, i);
  }
}

}  // namespace
}  // namespace torlen
