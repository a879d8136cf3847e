// The Windows side of the host key store: the file under %APPDATA%, a
// profile folder in Cyrillic reached through wide paths, and writers on
// several threads, each with its own handle on the lock file.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "remote/known_hosts.h"
#include "remote/known_hosts_test_support.h"

namespace torlen {
namespace {

using namespace known_hosts_test;

// Sets an environment variable (wide, as the store reads it) for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const wchar_t* name, std::optional<std::string> value) : name_(name) {
    if (const wchar_t* old = _wgetenv(name)) old_ = old;
    set(value ? std::optional<std::wstring>(fromUtf8(*value).wstring()) : std::nullopt);
  }
  ~ScopedEnv() { set(old_); }

 private:
  void set(const std::optional<std::wstring>& v) { _wputenv_s(name_, v ? v->c_str() : L""); }

  const wchar_t* name_;
  std::optional<std::wstring> old_;
};

TEST(KnownHostsPathTest, FollowsAppDataThenProfile) {
  struct Case {
    const char* name;
    std::optional<std::string> appdata;
    std::optional<std::string> profile;
    std::string want;
  };
  const Case cases[] = {
      {"Cyrillic APPDATA", "C:\\Users\\Иван\\AppData\\Roaming", "C:\\Users\\x",
       "C:\\Users\\Иван\\AppData\\Roaming\\torlen-keenetic-installer\\known_hosts"},
      {"trailing backslash", "D:\\cfg\\", std::nullopt,
       "D:\\cfg\\torlen-keenetic-installer\\known_hosts"},
      {"drive root", "E:\\", std::nullopt, "E:\\torlen-keenetic-installer\\known_hosts"},
      {"no APPDATA", std::nullopt, "C:\\Users\\Пётр",
       "C:\\Users\\Пётр\\AppData\\Roaming\\torlen-keenetic-installer\\known_hosts"},
      {"neither", std::nullopt, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv appdata(L"APPDATA", c.appdata);
    ScopedEnv profile(L"USERPROFILE", c.profile);
    const std::string path = knownHostsPath();
    EXPECT_EQ(path, c.want);
    if (path.empty()) {
      std::string announce;
      Error err = checkHostKey(path, "h", keyOf("ssh-ed25519", kEd25519A), &announce);
      EXPECT_NE(err.text().find("APPDATA"), std::string::npos) << err.text();
    }
  }
}

// A profile folder named in Cyrillic, as on a Russian Windows: the store
// must create, write, read and replace the file there, and never leave a
// folder named in some code page's rendering of it.
TEST_F(CheckHostKeyTest, CyrillicProfileFolder) {
  const fs::path folder = dir_.path() / fromUtf8("Иван") / "AppData" / "Roaming" /
                          "torlen-keenetic-installer";
  const std::string store = utf8(folder / "known_hosts");
  std::string announce;
  ASSERT_EQ(checkHostKey(store, "10.77.1.2", keyOf("ssh-ed25519", kEd25519A), &announce),
            Error());
  EXPECT_NE(announce.find(store), std::string::npos) << announce;
  EXPECT_EQ(readFile(folder / "known_hosts"),
            "10.77.1.2 ssh-ed25519 " + std::string(kEd25519A) + "\n");

  // A second router: the file is replaced while it exists.
  ASSERT_EQ(checkHostKey(store, "10.77.2.2", keyOf("ssh-ed25519", kEd25519B), &announce),
            Error());
  EXPECT_EQ(preferredKeyType(store, "10.77.1.2"), "ssh-ed25519");
  Error refused = checkHostKey(store, "10.77.1.2", keyOf("ssh-ed25519", kEd25519B), &announce);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.text().find(store + ":1"), std::string::npos) << refused.text();

  std::set<std::string> top;
  for (const auto& entry : fs::directory_iterator(dir_.path())) top.insert(utf8(entry.path().filename()));
  EXPECT_EQ(top, (std::set<std::string>{"Иван"}));
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(utf8(entry.path().filename()));
  EXPECT_EQ(names, (std::set<std::string>{"known_hosts", "known_hosts.lock"}));
}

// A store that is a symbolic link is written through, as on POSIX: the
// link stays, the file it names gets the key.  Skipped where the account
// may not make links (Windows without developer mode or the privilege),
// and under Wine, whose links no file call follows.
TEST_F(CheckHostKeyTest, LinkedStoreIsWrittenThrough) {
  const fs::path real = dir_.path() / fromUtf8("Пётр") / "known_hosts";
  const std::string old = "10.0.0.1 ssh-ed25519 " + std::string(kEd25519B) + "\n";
  writeFile(real, old);
  fs::create_directories(folder());
  if (!CreateSymbolicLinkW(fromUtf8(file()).wstring().c_str(), real.wstring().c_str(),
                           SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
    GTEST_SKIP() << "no symbolic links here: error " << GetLastError();
  }
  // Wine 8 reports success but makes something that no later call sees as
  // a link (its attributes cannot even be read).
  const DWORD made = GetFileAttributesW(fromUtf8(file()).wstring().c_str());
  if (made == INVALID_FILE_ATTRIBUTES || !(made & FILE_ATTRIBUTE_REPARSE_POINT)) {
    GTEST_SKIP() << "the system made no link it can read back";
  }

  std::string announce;
  ASSERT_EQ(checkHostKey(file(), "192.168.1.1", keyOf("ssh-ed25519", kEd25519A), &announce),
            Error());
  EXPECT_NE(announce, "");
  const DWORD attrs = GetFileAttributesW(fromUtf8(file()).wstring().c_str());
  ASSERT_NE(attrs, INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(attrs & FILE_ATTRIBUTE_REPARSE_POINT) << "the link was replaced by a file";
  EXPECT_EQ(readFile(real), old + "192.168.1.1 ssh-ed25519 " + std::string(kEd25519A) + "\n");
  ASSERT_EQ(checkHostKey(file(), "192.168.1.1", keyOf("ssh-ed25519", kEd25519A), &announce),
            Error());
  EXPECT_EQ(announce, "");
}

// Several installers storing keys for different routers at the same time
// must all keep their keys.  Each thread opens the lock file itself, so
// they exclude each other as separate processes would.
TEST_F(CheckHostKeyTest, ConcurrentWritersKeepEveryKey) {
  constexpr int kWriters = 4;
  constexpr int kRoutersEach = 25;
  const HostKey key = keyOf("ssh-ed25519", kEd25519A);
  auto label = [](int p, int i) { return "10.0." + std::to_string(p) + "." + std::to_string(i); };

  std::vector<std::string> failures(kWriters);
  std::vector<std::thread> writers;
  for (int p = 0; p < kWriters; ++p) {
    writers.emplace_back([&, p] {
      for (int i = 0; i < kRoutersEach; ++i) {
        std::string announce;
        Error err = checkHostKey(file(), label(p, i), key, &announce);
        if (!err.ok() || announce.empty())
          failures[p] += label(p, i) + ": " + (err.ok() ? "no notice" : err.text()) + "\n";
      }
    });
  }
  for (std::thread& t : writers) t.join();
  for (int p = 0; p < kWriters; ++p) EXPECT_EQ(failures[p], "") << "writer " << p;

  std::istringstream lines(readFile(file()));
  std::multiset<std::string> labels;
  for (std::string line; std::getline(lines, line);) labels.insert(line.substr(0, line.find(' ')));
  for (int p = 0; p < kWriters; ++p) {
    for (int i = 0; i < kRoutersEach; ++i) EXPECT_EQ(labels.count(label(p, i)), 1u) << label(p, i);
  }
  EXPECT_EQ(labels.size(), size_t{kWriters * kRoutersEach});
}

}  // namespace
}  // namespace torlen
