/*
 * Checks the parser and writer together: valid texts must come back in compact form, malformed
 * ones must fail with a message, and an edited object must keep its member order.
 */
#include "json.h"

#include <gtest/gtest.h>

namespace svc {
namespace {

TEST(JsonTest, ValidDocumentsRoundTripToCompactForm) {
  struct Case {
    std::string in, compact;
  };
  const Case cases[] = {
      {"{}", "{}"},
      {" { \"auto_start\" : false } \n", "{\"auto_start\":false}"},
      {"{\"a\":[1,-2.5e3,0,true,null,\"x\"],\"b\":{}}", "{\"a\":[1,-2.5e3,0,true,null,\"x\"],\"b\":{}}"},
      {"\"q\\\"b\\\\s\\/\\n\\t\"", "\"q\\\"b\\\\s/\\n\\t\""},
      {"\"\\u0001\\u00e9\\u20ac\\ud83d\\ude00\"", "\"\\u0001é€😀\""},
      {"\"привет\"", "\"привет\""},
      {"[[[[]]]]", "[[[[]]]]"},
  };
  for (const Case& c : cases) {
    JsonValue v;
    std::string err;
    ASSERT_TRUE(parseJson(c.in, &v, &err)) << c.in << ": " << err;
    EXPECT_EQ(writeJson(v), c.compact) << c.in;
  }
}

TEST(JsonTest, MalformedDocumentsAreRejected) {
  // The 40 brackets balance, so the text is well formed and can fail only on the limit of 32
  // levels.
  std::string deep(40, '[');
  deep += std::string(40, ']');
  const char* cases[] = {
      "", " ", "{", "{\"a\"}", "{\"a\":}", "{\"a\":1,}", "[1,]", "{a:1}", "{'a':1}",
      "{\"a\":1}x", "{\"a\":1}{}", "01", "1.", "-", "+1", ".5", "1e", "tru", "nul",
      "\"unterminated", "\"bad \\x escape\"", "\"\\u12\"", "\"\\ud800\"", "\"\\udc00\"",
      "\"raw\ncontrol\"", "\"\xff\"", "\"\xc0\xaf\"", "\"\xed\xa0\x80\"", "{\"a\":1,\"a\":2}",
  };
  for (const char* c : cases) {
    JsonValue v;
    std::string err;
    EXPECT_FALSE(parseJson(c, &v, &err)) << ::testing::PrintToString(std::string(c));
    EXPECT_FALSE(err.empty()) << c;
  }
  JsonValue v;
  std::string err;
  EXPECT_FALSE(parseJson(deep, &v, &err)) << "nesting beyond the limit";
}

TEST(JsonTest, SetReplacesInPlaceAndAppendsNewMembers) {
  JsonValue v;
  std::string err;
  ASSERT_TRUE(parseJson("{\"auto_start\":true,\"x\":1}", &v, &err));
  v.set("auto_start", JsonValue::Bool(false));
  // The replaced member stays first and the new one goes last, with its inner quote escaped.
  v.set("subscription", JsonValue::String("torlen://a\"b"));
  EXPECT_EQ(writeJson(v), "{\"auto_start\":false,\"x\":1,\"subscription\":\"torlen://a\\\"b\"}");
}

}  // namespace
}  // namespace svc
