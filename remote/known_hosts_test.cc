/*
 * Runs the host key store's functions against tables of inputs and, where a store is involved,
 * against real files in a scratch folder. checkHostKey has three outcomes here, told apart by the
 * returned Error, the announce text and the file's bytes: success with a notice means the key was
 * added, success with an empty notice means it was already stored, and an error means nothing was
 * written. The tables rewrite the store before each call, while the sequence tests build on what
 * their earlier calls left in it. The label, blob and method-list tests touch no files.
 */
#include "remote/known_hosts.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "remote/known_hosts_test_support.h"

namespace torlen {
namespace {

using namespace known_hosts_test;

// Port 22 gives the bare host and another port gives [host]:port, where the brackets keep the port
// apart from an IPv6 address's own colons: "::1" with "2200" becomes "[::1]:2200". The host is
// lower-cased, so "Router.Local" and "router.local" share one entry.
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

// Both functions take the decoded bytes, not the base64 text: the type is read out of the blob
// itself, and the fingerprint is a hash over the whole blob.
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
  // A blob opens with a four-byte big-endian length and then the type name. "\x0b" promises 11
  // bytes where only 10 follow; 0xffffffff plus the 4 length bytes wraps to 3 in 32 bits, so a
  // bounds check made by such an addition would pass; the last case has a correct length of 7 and
  // fails on the newline alone. The sv suffix keeps the zero bytes, at which a plain C string
  // would end.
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

TEST_F(CheckHostKeyTest, FirstUseStoresAnnouncesAndThenTrusts) {
  const HostKey key = keyOf("ssh-ed25519", kEd25519A);
  std::string announce;
  ASSERT_EQ(checkHostKey(file(), "192.168.1.1", key, &announce), Error());
  EXPECT_NE(announce.find("192.168.1.1"), std::string::npos) << announce;
  EXPECT_NE(announce.find(std::string(kEd25519AFp)), std::string::npos) << announce;
  EXPECT_NE(announce.find(file()), std::string::npos) << announce;
  // The notice has to stay on a single line.
  EXPECT_EQ(announce.find('\n'), std::string::npos) << announce;

  const std::string stored = "192.168.1.1 ssh-ed25519 " + std::string(kEd25519A) + "\n";
  EXPECT_EQ(readFile(file()), stored);

  // Nothing but the file and its lock is left in the folder.
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder()))
    names.insert(entry.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"known_hosts", "known_hosts.lock"}));

  // The same key again is trusted quietly, and the file stays as it was.
  ASSERT_EQ(checkHostKey(file(), "192.168.1.1", key, &announce), Error());
  // announce still held the first call's notice, so an empty string shows that checkHostKey clears
  // it rather than leaving it alone.
  EXPECT_EQ(announce, "");
  EXPECT_EQ(readFile(file()), stored);
  EXPECT_EQ(preferredKeyType(file(), "192.168.1.1"), "ssh-ed25519");
}

// With an empty type in HostKey, the type written to the store is the one found in the blob.
TEST_F(CheckHostKeyTest, TypeMayComeFromTheBlob) {
  std::string announce;
  ASSERT_EQ(checkHostKey(file(), "r", HostKey{"", unbase64(kRsa)}, &announce), Error());
  EXPECT_EQ(readFile(file()), "r ssh-rsa " + std::string(kRsa) + "\n");
  // The four bytes of "junk" are read as a huge name length with nothing after it, so no type is
  // found. The router already has a stored key by now, yet the result is kBadAnswer and not the
  // changed-key error.
  EXPECT_TRUE(checkHostKey(file(), "r", HostKey{"", "junk"}, &announce)
                  .is(Error::Kind::kBadAnswer));
  EXPECT_TRUE(checkHostKey(file(), "r", HostKey{}, &announce).is(Error::Kind::kBadAnswer));
}

// Stored entries that name the router and hold the presented key.
TEST_F(CheckHostKeyTest, TrustedEntries) {
  const std::string a(kEd25519A);
  // The last two cases put an unusable or different-type line for the same router before the
  // matching one, so the search may not stop or refuse at the first line that names the router.
  // One matching key is enough, whatever other types are stored.
  const struct {
    const char* name;
    std::string content;
    // Labels reach the store lower-cased by hostLabel, so "keenetic.lan" has to match a stored
    // "Keenetic.LAN": case is ignored on the file's side too.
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
    // A trusted key causes no rewrite: CRLF endings, comments and a missing final newline survive
    // byte for byte.
    EXPECT_EQ(readFile(file()), c.content);
  }
}

// Entries that do not name the router: the key is added below them.
TEST_F(CheckHostKeyTest, EntriesForOtherNamesAreKeptAndKeyAdded) {
  const std::string b(kEd25519B);
  const std::string added = "192.168.1.1 ssh-ed25519 " + std::string(kEd25519A) + "\n";
  // The first three lines name the router but hold no usable key, so they count neither as a match
  // nor as a changed key. The explicit length 5 keeps the zero byte and the two characters after
  // it.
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
    EXPECT_TRUE(err.is(Error::Kind::kHostKey));
    EXPECT_EQ(announce, "");
    EXPECT_NE(err.text().find("192.168.1.1"), std::string::npos) << err.text();
    // The presented key is identified by type and fingerprint in every refusal; the stored keys'
    // details are checked through wantInError.
    EXPECT_NE(err.text().find("ssh-ed25519 " + std::string(kEd25519AFp)), std::string::npos)
        << err.text();
    EXPECT_NE(err.text().find(file()), std::string::npos) << err.text();
    for (const std::string& part : c.wantInError)
      EXPECT_NE(err.text().find(part), std::string::npos) << err.text();
    EXPECT_EQ(readFile(file()), c.content);
  }
}

// A store saved by a Windows editor starts with a UTF-8 byte-order mark:
// the first line is still an entry, and the mark stays where it was.
TEST_F(CheckHostKeyTest, ByteOrderMarkBeforeTheFirstLine) {
  const std::string bom = "\xEF\xBB\xBF";
  const std::string first = "192.168.1.1 ssh-ed25519 " + std::string(kEd25519A) + "\n";
  const std::string content = bom + first;
  writeFile(file(), content);
  std::string announce = "stale";

  // If the mark were read as part of the host name, the entry would not match and the key would be
  // added a second time with a notice.
  EXPECT_EQ(checkHostKey(file(), "192.168.1.1", keyOf("ssh-ed25519", kEd25519A), &announce),
            Error());
  EXPECT_EQ(announce, "");
  EXPECT_EQ(preferredKeyType(file(), "192.168.1.1"), "ssh-ed25519");

  Error refused = checkHostKey(file(), "192.168.1.1", keyOf("ssh-ed25519", kEd25519B), &announce);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.text().find("удалите строку 1 из " + file()), std::string::npos)
      << refused.text();
  EXPECT_EQ(readFile(file()), content);

  ASSERT_EQ(checkHostKey(file(), "10.0.0.1", keyOf("ssh-ed25519", kEd25519B), &announce),
            Error());
  EXPECT_NE(announce, "");
  // Adding an entry carries the old bytes over unchanged, so the mark is still at the start and is
  // not repeated before the new line.
  EXPECT_EQ(readFile(file()),
            content + "10.0.0.1 ssh-ed25519 " + std::string(kEd25519B) + "\n");
}

TEST_F(CheckHostKeyTest, PortsAreSeparateRouters) {
  std::string announce;
  ASSERT_EQ(
      checkHostKey(file(), hostLabel("h", "2222"), keyOf("ssh-ed25519", kEd25519A), &announce),
      Error());
  ASSERT_EQ(checkHostKey(file(), hostLabel("h", "22"), keyOf("ssh-ed25519", kEd25519B), &announce),
            Error());
  // A notice here means the key was added: the different key under [h]:2222 did not count as a
  // change for h.
  EXPECT_NE(announce, "");
  EXPECT_EQ(readFile(file()), "[h]:2222 ssh-ed25519 " + std::string(kEd25519A) +
                                  "\nh ssh-ed25519 " + std::string(kEd25519B) + "\n");
  // The reverse holds too: key A is stored for port 2222, which gives it no trust under the bare
  // name h.
  EXPECT_FALSE(checkHostKey(file(), "h", keyOf("ssh-ed25519", kEd25519A), &announce).ok());
  EXPECT_EQ(preferredKeyType(file(), "[h]:2222"), "ssh-ed25519");
  EXPECT_EQ(preferredKeyType(file(), "[h]:2200"), "");
}

TEST_F(CheckHostKeyTest, UnusableFileIsAnErrorNamingIt) {
  const struct {
    const char* name;
    // Run inside the loop, just before the check, because it builds the obstacle on disk. The
    // second case puts a regular file where the store's parent folder should be, so that folder
    // can't be created.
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
         return utf8(dir_.path() / "plain" / "known_hosts");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = c.prepare();
    std::string announce;
    Error err = checkHostKey(path, "192.168.1.1", keyOf("ssh-ed25519", kEd25519A), &announce);
    ASSERT_FALSE(err.ok());
    EXPECT_TRUE(err.is(Error::Kind::kKeyStore));
    EXPECT_NE(err.text().find(path), std::string::npos) << err.text();
    // preferredKeyType returns no Error, so a store it can't read looks the same as a router with
    // no entry: an empty string.
    EXPECT_EQ(preferredKeyType(path, "192.168.1.1"), "");
  }
  std::string announce;
  EXPECT_TRUE(checkHostKey("", "192.168.1.1", keyOf("ssh-ed25519", kEd25519A), &announce)
                  .is(Error::Kind::kKeyStore));
}

// The algorithms column lists the signature algorithms that fit a stored key type; ssh-rsa yields
// three, since one RSA key serves the SHA-2 signatures as well. The preference moves those to the
// front and keeps the rest in default order, so all seven names stay on offer: for
// ecdsa-sha2-nistp256 that name comes first and ssh-ed25519 second. An empty type, which
// preferredKeyType gives for an unknown router, and an unrecognised one get no algorithms and the
// default order.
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
