#include "api.h"

#include <gtest/gtest.h>

#include "testing/test_util.h"

namespace svc {
namespace {

using svc::testing::readText;
using svc::testing::TempDir;
using svc::testing::writeText;

class ApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string err;
    ASSERT_TRUE(store_.open(&err)) << err;
  }

  Response call(const std::string& method, const std::string& path, const std::string& body,
                const std::string* token) {
    Request req;
    req.method = method;
    req.path = path;
    req.target = path;
    req.body = body;
    if (token) req.headers.emplace_back("x-torlen-token", *token);
    std::string note;
    Response r = api_.handle(req, &note);
    EXPECT_EQ(note.find(store_.token()), std::string::npos) << "the log note shows the token";
    return r;
  }

  std::string config() { return readText(store_.configPath()); }

  TempDir dir_;
  Store store_{dir_.path()};
  Api api_{&store_};
};

TEST_F(ApiTest, EveryApiEndpointNeedsTheToken) {
  const std::string good = store_.token();
  const std::string wrong = std::string(good.size(), 'A');
  const std::string prefix = good.substr(0, good.size() - 1);
  const std::string empty;
  struct Case {
    const char* method;
    const char* path;
    const char* body;
  };
  const Case cases[] = {
      {"GET", "/api/status", ""},
      {"POST", "/api/import-uri", "{\"uri\":\"torlen://x\"}"},
      {"POST", "/api/split-catalog/sync", "{}"},
      {"POST", "/api/split-policy", "{\"mode\":\"selective\",\"default_action\":\"direct\",\"custom_rules\":[]}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call(c.method, c.path, c.body, nullptr).status, 401) << c.path << " without token";
    for (const std::string* bad : {&wrong, &prefix, &empty})
      EXPECT_EQ(call(c.method, c.path, c.body, bad).status, 401) << c.path << " with " << *bad;
    EXPECT_EQ(config(), "{\"auto_start\":false}") << c.path << " changed the configuration unauthorised";
  }
  for (const Case& c : cases) EXPECT_EQ(call(c.method, c.path, c.body, &good).status, 200) << c.path;
}

TEST_F(ApiTest, ImportStoresTheLinkExactly) {
  const std::string token = store_.token();
  const std::string link = "torlen://user:pa\"ss\\word@host/path?x=1#ж";
  Response r = call("POST", "/api/import-uri", "{\"uri\":\"torlen://user:pa\\\"ss\\\\word@host/path?x=1#ж\"}", &token);
  ASSERT_EQ(r.status, 200) << r.body;
  JsonValue conf;
  std::string err;
  ASSERT_TRUE(parseJson(config(), &conf, &err)) << err;
  ASSERT_NE(conf.find("subscription"), nullptr);
  EXPECT_EQ(conf.find("subscription")->text, link);
  EXPECT_TRUE(config().starts_with("{\"auto_start\":false,")) << config();

  Response status = call("GET", "/api/status", "", &token);
  EXPECT_EQ(status.body, "{\"running\":true,\"subscription\":true,\"auto_start\":false}");
}

TEST_F(ApiTest, BadBodiesGet400AndChangeNothing) {
  const std::string token = store_.token();
  struct Case {
    const char* path;
    const char* body;
  };
  const Case cases[] = {
      {"/api/import-uri", ""},
      {"/api/import-uri", "{\"uri\":"},
      {"/api/import-uri", "{}"},
      {"/api/import-uri", "{\"uri\":42}"},
      {"/api/import-uri", "{\"uri\":\"\"}"},
      {"/api/import-uri", "{\"uri\":\"torlen://x\",\"more\":1}"},
      {"/api/import-uri", "[\"torlen://x\"]"},
      {"/api/import-uri", "\"torlen://x\""},
      {"/api/split-catalog/sync", "{"},
      {"/api/split-catalog/sync", "[]"},
      {"/api/split-policy", "{}"},
      {"/api/split-policy", "{\"mode\":\"everything\",\"default_action\":\"direct\"}"},
      {"/api/split-policy", "{\"mode\":\"selective\",\"default_action\":\"drop\"}"},
      {"/api/split-policy", "{\"mode\":\"selective\",\"default_action\":\"direct\",\"custom_rules\":{}}"},
      {"/api/split-policy", "{\"mode\":\"selective\",\"default_action\":\"direct\",\"custom_rules\":[1]}"},
      {"/api/split-policy", "{\"mode\":\"selective\",\"default_action\":\"direct\",\"extra\":true}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call("POST", c.path, c.body, &token).status, 400) << c.path << " " << c.body;
    EXPECT_EQ(config(), "{\"auto_start\":false}") << c.path << " " << c.body;
  }
}

TEST_F(ApiTest, PresetsAreStored) {
  const std::string token = store_.token();
  ASSERT_EQ(call("POST", "/api/split-catalog/sync", "{}", &token).status, 200);
  ASSERT_EQ(call("POST", "/api/split-policy", "{ \"mode\" : \"selective\", \"default_action\":\"direct\","
                                              "\"custom_rules\":[\"example.org\"]}", &token).status, 200);
  EXPECT_EQ(config(),
            "{\"auto_start\":false,\"catalog_synced\":true,\"split_policy\":{\"mode\":\"selective\","
            "\"default_action\":\"direct\",\"custom_rules\":[\"example.org\"]}}");
}

TEST_F(ApiTest, ImportStatusFileForcesTheAnswer) {
  const std::string token = store_.token();
  writeText(dir_.path() + "/import-status", "401\n");
  EXPECT_EQ(call("POST", "/api/import-uri", "{\"uri\":\"torlen://x\"}", &token).status, 401);
  EXPECT_EQ(config(), "{\"auto_start\":false}");
  EXPECT_EQ(call("POST", "/api/import-uri", "{\"uri\":\"torlen://x\"}", nullptr).status, 401);
}

TEST_F(ApiTest, PanelPageUnknownPathsAndWrongMethods) {
  Response page = call("GET", "/", "", nullptr);
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.contentType, "text/html; charset=utf-8");
  EXPECT_NE(page.body.find("/api/import-uri"), std::string::npos);
  EXPECT_EQ(page.body.find(store_.token()), std::string::npos);

  EXPECT_EQ(call("GET", "/api/nothing", "", nullptr).status, 404);
  EXPECT_EQ(call("GET", "/api/import-uri", "", nullptr).status, 405);
  EXPECT_EQ(call("POST", "/api/status", "", nullptr).status, 405);
  EXPECT_EQ(call("DELETE", "/", "", nullptr).status, 405);
}

}  // namespace
}  // namespace svc
