/*
 * Runs a file-backed store, and the token functions beside it, against real files in scratch
 * folders. The Store tests build a Store on a fresh folder, put files there or let open() create
 * them, then compare what the Store reports with what is on disk. Token and configuration need
 * open() first; the import status, panel delay and start failure are read here without it. Table
 * tests make a new folder per case, so no file carries over to the next.
 */
#include "store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "testing/test_util.h"

namespace svc {
namespace {

using svc::testing::modeOf;
using svc::testing::readText;
using svc::testing::TempDir;
using svc::testing::writeText;

// True for an empty string as well, so the caller checks separately that there is a token.
bool allTokenChars(const std::string& s) {
  for (char c : s)
    if (!isTokenChar(c)) return false;
  return true;
}

TEST(StoreTest, FirstStartCreatesTokenAndConfigurationForTheOwnerOnly) {
  TempDir dir;
  // None of these nested folders exists in the fresh scratch folder, so open() has to create the
  // whole path.
  std::string confDir = dir.path() + "/opt/etc/torlen";
  Store store(confDir);
  std::string err;
  ASSERT_TRUE(store.open(&err)) << err;

  std::string token = readText(store.tokenPath());
  ASSERT_FALSE(token.empty());
  // The file ends in a line feed that token() leaves out; it is taken off before the two are
  // compared.
  EXPECT_EQ(token.back(), '\n');
  token.pop_back();
  EXPECT_GE(token.size(), 32u);
  EXPECT_TRUE(allTokenChars(token)) << token;
  EXPECT_EQ(store.token(), token);
  EXPECT_EQ(modeOf(store.tokenPath()), 0600);

  EXPECT_EQ(readText(store.configPath()), "{\"auto_start\":false}");
  EXPECT_EQ(modeOf(store.configPath()), 0600);
  EXPECT_EQ(modeOf(confDir), 0700);

  Store again(confDir);
  ASSERT_TRUE(again.open(&err)) << err;
  EXPECT_EQ(again.token(), token) << "a restart must keep the token";

  TempDir other;
  Store fresh(other.path());
  ASSERT_TRUE(fresh.open(&err)) << err;
  EXPECT_NE(fresh.token(), token) << "tokens must come from the random source";
}

TEST(StoreTest, ExistingFilesAreKeptAndEmptyTokenFilesReplaced) {
  struct Case {
    const char* name;
    std::string tokenFile;
    bool kept;
  };
  const Case cases[] = {
      {"token with CR LF", "abcdefghij_KLMNOPQRS-tuvwxyz0123\r\n", true},
      {"token of exactly 20", "abcdefghijklmnopqrst", true},
      {"empty file", "", false},
      {"blank lines only", " \r\n", false},
      {"too short: kept, nothing authenticates", "abcdefghijklmnopqrs\n", true},
  };
  for (const Case& c : cases) {
    TempDir dir;
    writeText(dir.path() + "/admin-token", c.tokenFile);
    writeText(dir.path() + "/keenetic.json", "{\"auto_start\":true,\"x\":1}");
    Store store(dir.path());
    std::string err;
    ASSERT_TRUE(store.open(&err)) << c.name << ": " << err;
    // Kept means the bytes on disk, CR LF included, while the token in use is what tokenFromText
    // takes from them. The 19-letter file therefore stays as it was, yet its token is empty.
    if (c.kept) {
      EXPECT_EQ(readText(store.tokenPath()), c.tokenFile) << c.name;
      EXPECT_EQ(store.token(), tokenFromText(c.tokenFile)) << c.name;
    } else {
      EXPECT_GE(store.token().size(), 32u) << c.name;
      EXPECT_EQ(readText(store.tokenPath()), store.token() + "\n") << c.name;
    }
    // writeText creates the file with the umask's permissions, commonly wider than 0600, so for a
    // kept file this shows that open() narrows them.
    EXPECT_EQ(modeOf(store.tokenPath()), 0600) << c.name;
    EXPECT_EQ(readText(store.configPath()), "{\"auto_start\":true,\"x\":1}") << c.name;
  }
}

TEST(StoreTest, UpdateKeepsEditsMadeMeanwhileAndNeverClobbersABrokenFile) {
  TempDir dir;
  Store store(dir.path());
  std::string err;
  ASSERT_TRUE(store.open(&err)) << err;

  // The installer's autostart edit, done textually while the service runs.
  writeText(store.configPath(), "{\"auto_start\":true}");
  // Both keys must survive: auto_start was changed on disk after open(), so an update built on a
  // copy loaded at open() would lose it.
  ASSERT_TRUE(store.updateConfig([](JsonValue* c) { c->set("subscription", JsonValue::String("a")); }, &err));
  EXPECT_EQ(readText(store.configPath()), "{\"auto_start\":true,\"subscription\":\"a\"}");
  EXPECT_EQ(modeOf(store.configPath()), 0600);

  // JSON cut off in the middle. The update has to fail and leave these bytes alone, since
  // rewriting them would lose whatever the file still holds.
  writeText(store.configPath(), "{\"auto_start\":tru");
  EXPECT_FALSE(store.updateConfig([](JsonValue* c) { c->set("x", JsonValue::Bool(true)); }, &err));
  EXPECT_EQ(readText(store.configPath()), "{\"auto_start\":tru");
}

TEST(StoreTest, ForcedImportStatus) {
  struct Case {
    const char* content;  // nullptr: no file
    int want;
  };
  // Blanks around the number are accepted, but the rest must be a whole status: 4011 is not cut to
  // 401, and 099 and 600 fall outside the range. Each refused text gives the same 0 as a missing
  // file.
  const Case cases[] = {
      {nullptr, 0}, {"401", 401}, {"500\n", 500}, {" 403 \r\n", 403}, {"200", 200},
      {"", 0},      {"40", 0},    {"4011", 0},    {"abc", 0},         {"099", 0}, {"600", 0},
  };
  for (const Case& c : cases) {
    TempDir dir;
    Store store(dir.path());
    if (c.content) writeText(dir.path() + "/import-status", c.content);
    EXPECT_EQ(store.forcedImportStatus(), c.want) << (c.content ? c.content : "(none)");
  }
}

TEST(StoreTest, PanelDelay) {
  struct Case {
    const char* content;  // nullptr: no file
    int want;
  };
  // The upper bound is inclusive: 600 is taken and 601 gives 0, not 600. Trailing letters spoil
  // the number, so "3s" is not read as 3.
  const Case cases[] = {
      {nullptr, 0}, {"30", 30}, {"5\n", 5}, {" 600 \r\n", 600}, {"0", 0},
      {"601", 0},   {"1000", 0}, {"", 0},    {"-5", 0},           {"3s", 0},
  };
  for (const Case& c : cases) {
    TempDir dir;
    Store store(dir.path());
    if (c.content) writeText(dir.path() + "/panel-delay", c.content);
    EXPECT_EQ(store.panelDelay(), c.want) << (c.content ? c.content : "(none)");
  }
}

// One start fails: the file goes with it.
TEST(StoreTest, StartFailureOnce) {
  TempDir dir;
  Store store(dir.path());
  EXPECT_FALSE(store.takeStartFailure());
  // The file is empty, so its presence alone is the signal; the first call uses it up and the
  // second finds nothing.
  writeText(dir.path() + "/fail-start", "");
  EXPECT_TRUE(store.takeStartFailure());
  EXPECT_FALSE(store.takeStartFailure());
}

TEST(TokenTest, TokenFromText) {
  const std::string t20 = "abcdefghijklmnopqrst";
  const std::string t30 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123";
  EXPECT_EQ(tokenFromText(t20 + "\n"), t20);
  // 19 characters, one short of the shortest token.
  EXPECT_EQ(tokenFromText(t20.substr(1)), "");
  // The part after the dot has 25 characters and would do as a token too, so this pins that the
  // first run wins.
  EXPECT_EQ(tokenFromText(t30 + "." + t30.substr(5)), t30);
  // The bytes of a non-ASCII letter end a run and do not join it.
  EXPECT_EQ(tokenFromText("ж" + t20 + "ж"), t20);
}

TEST(TokenTest, SameToken) {
  EXPECT_TRUE(sameToken("abc", "abc"));
  EXPECT_FALSE(sameToken("abc", "abd"));
  EXPECT_FALSE(sameToken("abc", "ab"));
  EXPECT_FALSE(sameToken("abc", "abcd"));
  // Two empty tokens do not match, so the empty token of a too short file equals nothing, not even
  // an empty one.
  EXPECT_FALSE(sameToken("", ""));
}

}  // namespace
}  // namespace svc
