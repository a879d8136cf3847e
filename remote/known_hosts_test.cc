#include "remote/known_hosts.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>

namespace torlen {
namespace {

namespace fs = std::filesystem;

// Public keys made with ssh-keygen; the fingerprints are what
// `ssh-keygen -lf` printed for them.
constexpr std::string_view kEd25519A =
    "AAAAC3NzaC1lZDI1NTE5AAAAIEhDk+fVd1anBeO7SdDNiUY1xrhrT7aoigpo0Grmq0im";
constexpr std::string_view kEd25519AFp = "SHA256:uoYcPkxUiGv0DE0tYKqGkgvOjrvWJeR37a3xHuN+rl0";
constexpr std::string_view kEd25519B =
    "AAAAC3NzaC1lZDI1NTE5AAAAINW36kvjgG1FNpHhbD0WgsMFaRiHyZ3M1MqROG3BeRVQ";
constexpr std::string_view kEd25519BFp = "SHA256:EQ46XFIScC8VrvX+nGx8CaWeTz61+T4v7b4MrDyZ2LI";
constexpr std::string_view kEcdsa =
    "AAAAE2VjZHNhLXNoYTItbmlzdHAyNTYAAAAIbmlzdHAyNTYAAABBBNk94z0LBiyMZbXoJjU0nrAziLl5/"
    "eTyICCd8CWeBEuQc05Bq7NGzpWZltF66RRJ+8prHXks+i+JrfkGtn6Oq0c=";
constexpr std::string_view kEcdsaFp = "SHA256:X6TYbzjJrEHA0zz3lJISuQyzk5DJntXZcz+9JQWQzS4";
constexpr std::string_view kRsa =
    "AAAAB3NzaC1yc2EAAAADAQABAAAAgQDHxHyXKrpNx2vTDbEk4Ru4TOZ0LM7GjlQPV/"
    "OVmy86TWTH9R65rmV3BqJ63/xDCUp5kE4abPT++ZdUBAsYSs/zFXVdJPFjI1rY/"
    "H89OTmYZp5rASh0uuXh8wDwUciN5Pmv1Q2qDh3dkVVfhfOC/"
    "shdqz1WIqJEjPyQw7lPYVx4/Q==";
constexpr std::string_view kRsaFp = "SHA256:chH356PApPleMpOYkpFWCuzo4cuveKtwUPmMntdc90I";

// Decodes padded Base64 with OpenSSL, independently of the code under test.
std::string unbase64(std::string_view text) {
  std::string out(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  EXPECT_GE(n, 0) << text;
  size_t pad = 0;
  for (size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) ++pad;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

HostKey keyOf(std::string_view type, std::string_view b64) {
  return HostKey{std::string(type), unbase64(b64)};
}

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeFile(const fs::path& p, std::string_view content) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out << content;
}

// A fresh folder under the system's temporary folder, removed afterwards.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "known_hosts_test.XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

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

TEST(HostLabelTest, Table) {
  struct Case {
    std::string_view host, port, want;
  };
  const Case cases[] = {
      {"192.168.1.1", "22", "192.168.1.1"},   {"192.168.1.1", "2222", "[192.168.1.1]:2222"},
      {"Router.Local", "22", "router.local"}, {"::1", "22", "::1"},
      {"::1", "2200", "[::1]:2200"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(hostLabel(c.host, c.port), c.want) << c.host << " " << c.port;
}

TEST(KeyBlobTest, TypesAndFingerprintsMatchSshKeygen) {
  struct Case {
    std::string_view b64, type, fingerprint;
  };
  const Case cases[] = {
      {kEd25519A, "ssh-ed25519", kEd25519AFp},
      {kEd25519B, "ssh-ed25519", kEd25519BFp},
      {kEcdsa, "ecdsa-sha2-nistp256", kEcdsaFp},
      {kRsa, "ssh-rsa", kRsaFp},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    const std::string blob = unbase64(c.b64);
    EXPECT_EQ(keyTypeOfBlob(blob), c.type);
    EXPECT_EQ(fingerprintSha256(blob), c.fingerprint);
  }
}

TEST(KeyBlobTest, MalformedBlobsHaveNoType) {
  using namespace std::string_view_literals;
  const std::string_view cases[] = {
      ""sv,
      "\0\0\0"sv,
      "\0\0\0\0"sv,                 // empty name
      "\0\0\0\x0bssh-ed2551"sv,     // name runs past the end
      "\xff\xff\xff\xffssh-rsa"sv,  // length overflows
      "\0\0\0\x07ssh\nrsa"sv,       // not a printable name
  };
  for (std::string_view blob : cases)
    EXPECT_EQ(keyTypeOfBlob(blob), "") << testing::PrintToString(blob);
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

class CheckHostKeyTest : public testing::Test {
 protected:
  fs::path folder() const { return dir_.path() / "cfg" / "torlen-keenetic-installer"; }
  std::string file() const { return (folder() / "known_hosts").string(); }

  TempDir dir_;
};

TEST_F(CheckHostKeyTest, FirstUseStoresAnnouncesAndThenTrusts) {
  const HostKey key = keyOf("ssh-ed25519", kEd25519A);
  std::string announce;
  ASSERT_EQ(checkHostKey(file(), "192.168.1.1", key, &announce), Error());
  EXPECT_NE(announce.find("192.168.1.1"), std::string::npos) << announce;
  EXPECT_NE(announce.find(std::string(kEd25519AFp)), std::string::npos) << announce;
  EXPECT_NE(announce.find(file()), std::string::npos) << announce;
  EXPECT_EQ(announce.find('\n'), std::string::npos) << announce;

  const std::string stored = "192.168.1.1 ssh-ed25519 " + std::string(kEd25519A) + "\n";
  EXPECT_EQ(readFile(file()), stored);

  struct stat st;
  ASSERT_EQ(::stat(folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // Nothing but the file and its lock is left in the folder.
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder()))
    names.insert(entry.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"known_hosts", "known_hosts.lock"}));

  // The same key again is trusted quietly, and the file stays as it was.
  ASSERT_EQ(checkHostKey(file(), "192.168.1.1", key, &announce), Error());
  EXPECT_EQ(announce, "");
  EXPECT_EQ(readFile(file()), stored);
  EXPECT_EQ(preferredKeyType(file(), "192.168.1.1"), "ssh-ed25519");
}

TEST_F(CheckHostKeyTest, TypeMayComeFromTheBlob) {
  std::string announce;
  ASSERT_EQ(checkHostKey(file(), "r", HostKey{"", unbase64(kRsa)}, &announce), Error());
  EXPECT_EQ(readFile(file()), "r ssh-rsa " + std::string(kRsa) + "\n");
  EXPECT_FALSE(checkHostKey(file(), "r", HostKey{"", "junk"}, &announce).ok());
}

// Stored entries that name the router and hold the presented key.
TEST_F(CheckHostKeyTest, TrustedEntries) {
  const std::string a(kEd25519A);
  const struct {
    const char* name;
    std::string content;
    std::string label = "192.168.1.1";
  } cases[] = {
      {"plain", "192.168.1.1 ssh-ed25519 " + a + "\n"},
      {"with comment, no final newline", "192.168.1.1 ssh-ed25519 " + a + " my router"},
      {"pattern list", "10.0.0.1,192.168.1.1,keenetic ssh-ed25519 " + a + "\n"},
      {"tabs and CRLF", "# keys\r\n\t192.168.1.1\tssh-ed25519\t" + a + "\r\n"},
      {"host case differs", "Keenetic.LAN ssh-ed25519 " + a + "\n",
       hostLabel("KEENETIC.lan", "22")},
      {"another type stored too",
       "192.168.1.1 ssh-rsa " + std::string(kRsa) + "\n192.168.1.1 ssh-ed25519 " + a + "\n"},
      {"after garbage",
       "garbage\n192.168.1.1 ssh-ed25519 !!!notbase64\n\n192.168.1.1 ssh-ed25519 " + a + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(file(), c.content);
    std::string announce = "stale";
    EXPECT_EQ(checkHostKey(file(), c.label, keyOf("ssh-ed25519", kEd25519A), &announce), Error());
    EXPECT_EQ(announce, "");
    EXPECT_EQ(readFile(file()), c.content);
  }
}

// Entries that do not name the router: the key is added below them.
TEST_F(CheckHostKeyTest, EntriesForOtherNamesAreKeptAndKeyAdded) {
  const std::string b(kEd25519B);
  const std::string added = "192.168.1.1 ssh-ed25519 " + std::string(kEd25519A) + "\n";
  const std::string garbage =
      "192.168.1.1\n192.168.1.1 ssh-ed25519\n192.168.1.1 ssh-ed25519 AAA=B===\n" +
      std::string("\xff\xfe\0x\n", 5);
  const struct {
    const char* name;
    std::string content;
    std::string want;
  } cases[] = {
      {"empty file", "", added},
      {"other router, no final newline", "10.0.0.1 ssh-ed25519 " + b,
       "10.0.0.1 ssh-ed25519 " + b + "\n" + added},
      {"same host, other port", "[192.168.1.1]:2222 ssh-ed25519 " + b + "\n",
       "[192.168.1.1]:2222 ssh-ed25519 " + b + "\n" + added},
      {"hashed name", "|1|AAAA|BBBB ssh-ed25519 " + b + "\n",
       "|1|AAAA|BBBB ssh-ed25519 " + b + "\n" + added},
      {"wildcard", "192.168.1.* ssh-ed25519 " + b + "\n",
       "192.168.1.* ssh-ed25519 " + b + "\n" + added},
      {"negated", "!192.168.1.1,10.* ssh-ed25519 " + b + "\n",
       "!192.168.1.1,10.* ssh-ed25519 " + b + "\n" + added},
      {"longer name", "192.168.1.10 ssh-ed25519 " + b + "\n",
       "192.168.1.10 ssh-ed25519 " + b + "\n" + added},
      {"certificate authority", "@cert-authority 192.168.1.1 ssh-ed25519 " + b + "\n",
       "@cert-authority 192.168.1.1 ssh-ed25519 " + b + "\n" + added},
      {"garbage lines", garbage, garbage + added},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(file(), c.content);
    std::string announce;
    EXPECT_EQ(checkHostKey(file(), "192.168.1.1", keyOf("ssh-ed25519", kEd25519A), &announce),
              Error());
    EXPECT_NE(announce, "");
    EXPECT_EQ(readFile(file()), c.want);
  }
}

// Entries that name the router with other keys: refused, file untouched,
// and the message says what was shown and which lines to remove.
TEST_F(CheckHostKeyTest, ChangedKeyIsRefused) {
  const std::string a(kEd25519A), b(kEd25519B), rsa(kRsa);
  const struct {
    const char* name;
    std::string content;
    std::vector<std::string> wantInError;
  } cases[] = {
      {"same type, other key",
       "192.168.1.1 ssh-ed25519 " + b + "\n",
       {":1 ", std::string(kEd25519BFp), "удалите строку 1 из " + file()}},
      {"only another type",
       "# c\n\n192.168.1.1 ssh-rsa " + rsa + "\n",
       {":3 ", "ssh-rsa " + std::string(kRsaFp), "удалите строку 3 из " + file()}},
      {"several stale lines",
       "10.0.0.1 ssh-ed25519 " + a + "\n192.168.1.1 ssh-ed25519 " + b +
           "\nrouter,192.168.1.1 ssh-rsa " + rsa + "\n",
       {"строка 2", "строка 3", "удалите строки 2, 3 из " + file()}},
      {"revoked",
       "@revoked * ssh-ed25519 " + a + "\n192.168.1.1 ssh-ed25519 " + a + "\n",
       {"@revoked", ":1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(file(), c.content);
    std::string announce = "stale";
    Error err = checkHostKey(file(), "192.168.1.1", keyOf("ssh-ed25519", kEd25519A), &announce);
    ASSERT_FALSE(err.ok());
    EXPECT_EQ(announce, "");
    EXPECT_NE(err.text().find("192.168.1.1"), std::string::npos) << err.text();
    EXPECT_NE(err.text().find("ssh-ed25519 " + std::string(kEd25519AFp)), std::string::npos)
        << err.text();
    EXPECT_NE(err.text().find(file()), std::string::npos) << err.text();
    for (const std::string& part : c.wantInError)
      EXPECT_NE(err.text().find(part), std::string::npos) << err.text();
    EXPECT_EQ(readFile(file()), c.content);
  }
}

TEST_F(CheckHostKeyTest, PortsAreSeparateRouters) {
  std::string announce;
  ASSERT_EQ(
      checkHostKey(file(), hostLabel("h", "2222"), keyOf("ssh-ed25519", kEd25519A), &announce),
      Error());
  ASSERT_EQ(checkHostKey(file(), hostLabel("h", "22"), keyOf("ssh-ed25519", kEd25519B), &announce),
            Error());
  EXPECT_NE(announce, "");
  EXPECT_EQ(readFile(file()), "[h]:2222 ssh-ed25519 " + std::string(kEd25519A) +
                                  "\nh ssh-ed25519 " + std::string(kEd25519B) + "\n");
  EXPECT_FALSE(checkHostKey(file(), "h", keyOf("ssh-ed25519", kEd25519A), &announce).ok());
  EXPECT_EQ(preferredKeyType(file(), "[h]:2222"), "ssh-ed25519");
  EXPECT_EQ(preferredKeyType(file(), "[h]:2200"), "");
}

TEST_F(CheckHostKeyTest, UnusableFileIsAnErrorNamingIt) {
  const struct {
    const char* name;
    std::function<std::string()> prepare;  // returns the store path
  } cases[] = {
      {"file is a folder",
       [&] {
         fs::create_directories(folder() / "known_hosts");
         return file();
       }},
      {"folder is a file",
       [&] {
         writeFile(dir_.path() / "plain", "x");
         return (dir_.path() / "plain" / "known_hosts").string();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = c.prepare();
    std::string announce;
    Error err = checkHostKey(path, "192.168.1.1", keyOf("ssh-ed25519", kEd25519A), &announce);
    ASSERT_FALSE(err.ok());
    EXPECT_NE(err.text().find(path), std::string::npos) << err.text();
    EXPECT_EQ(preferredKeyType(path, "192.168.1.1"), "");
  }
  std::string announce;
  EXPECT_FALSE(checkHostKey("", "192.168.1.1", keyOf("ssh-ed25519", kEd25519A), &announce).ok());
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

TEST(HostKeyMethodsTest, Table) {
  const struct {
    std::string_view type, algorithms, pref;
  } cases[] = {
      {"ssh-ed25519", "ssh-ed25519",
       "ssh-ed25519,ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521,rsa-sha2-512,rsa-"
       "sha2-256,ssh-rsa"},
      {"ecdsa-sha2-nistp256", "ecdsa-sha2-nistp256",
       "ecdsa-sha2-nistp256,ssh-ed25519,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521,rsa-sha2-512,rsa-"
       "sha2-256,ssh-rsa"},
      {"ssh-rsa", "rsa-sha2-512,rsa-sha2-256,ssh-rsa",
       "rsa-sha2-512,rsa-sha2-256,ssh-rsa,ssh-ed25519,ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,"
       "ecdsa-sha2-nistp521"},
      {"", "",
       "ssh-ed25519,ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521,rsa-sha2-512,rsa-"
       "sha2-256,ssh-rsa"},
      {"x-unknown", "",
       "ssh-ed25519,ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521,rsa-sha2-512,rsa-"
       "sha2-256,ssh-rsa"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(hostKeyAlgorithmsFor(c.type), c.algorithms);
    EXPECT_EQ(hostKeyMethodPref(c.type), c.pref);
  }
}

}  // namespace
}  // namespace torlen
