/*
 * Pins down what parseRequestHead answers for good and bad heads and how formatResponse frames a
 * message. A table pairs raw heads with the status to expect, a second test checks the fields
 * filled from one accepted head, and the last passes an error response through the formatter. The
 * tests share no state, so their order does not matter.
 */
#include "http.h"

#include <gtest/gtest.h>

namespace svc {
namespace {

TEST(ParseRequestHeadTest, Table) {
  struct Case {
    const char* name;
    std::string head;
    int want;
  };
  // The lengths 65536 and 65537 straddle kMaxBodyBytes (64 * 1024): the limit itself passes and
  // one byte more gives 413. The twenty-digit length does not fit in 64 bits, yet it must count as
  // too large (413) and not as malformed (400).
  const Case cases[] = {
      {"plain GET", "GET /api/status HTTP/1.1\r\nHost: x\r\n\r\n", 0},
      {"HTTP/1.0", "GET / HTTP/1.0\r\n\r\n", 0},
      {"POST with body", "POST /api/import-uri HTTP/1.1\r\nContent-Length: 10\r\n\r\n", 0},
      {"body at the limit", "POST / HTTP/1.1\r\nContent-Length: 65536\r\n\r\n", 0},
      {"body over the limit", "POST / HTTP/1.1\r\nContent-Length: 65537\r\n\r\n", 413},
      {"absurd length", "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n", 413},
      {"length not a number", "POST / HTTP/1.1\r\nContent-Length: 1x\r\n\r\n", 400},
      {"negative length", "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400},
      {"conflicting lengths", "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", 400},
      {"chunked", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", 501},
      {"no version", "GET /\r\n\r\n", 400},
      {"HTTP/2.0", "GET / HTTP/2.0\r\n\r\n", 505},
      {"garbage version", "GET / FTP/1.1\r\n\r\n", 400},
      {"target without slash", "GET api HTTP/1.1\r\n\r\n", 400},
      {"absolute target", "GET http://x/ HTTP/1.1\r\n\r\n", 400},
      {"extra blank", "GET  / HTTP/1.1\r\n\r\n", 400},
      {"header without colon", "GET / HTTP/1.1\r\nHost x\r\n\r\n", 400},
      {"space before colon", "GET / HTTP/1.1\r\nHost : x\r\n\r\n", 400},
      {"folded header", "GET / HTTP/1.1\r\nA: b\r\n c\r\n\r\n", 400},
      {"bare LF inside", "GET / HTTP/1.1\r\nA: b\nC: d\r\n\r\n", 400},
      {"control byte in value", std::string("GET / HTTP/1.1\r\nA: b\x01\r\n\r\n"), 400},
      {"unknown expectation", "POST / HTTP/1.1\r\nExpect: magic\r\n\r\n", 417},
      {"not ended by a blank line", "GET / HTTP/1.1\r\n", 400},
  };
  for (const Case& c : cases) {
    Request req;
    EXPECT_EQ(parseRequestHead(c.head, &req), c.want) << c.name;
  }
}

TEST(ParseRequestHeadTest, FillsTheRequest) {
  Request req;
  // Names are sent in mixed case but looked up in lower case, the blanks around the token value
  // are dropped, and "100-Continue" is recognised despite its capital C.
  ASSERT_EQ(parseRequestHead("POST /api/split-policy?x=1 HTTP/1.1\r\nX-Torlen-Token:  abc \r\n"
                             "content-length: 2\r\nExpect: 100-Continue\r\n\r\n",
                             &req),
            0);
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.target, "/api/split-policy?x=1");
  EXPECT_EQ(req.path, "/api/split-policy");
  EXPECT_EQ(req.contentLength, 2u);
  EXPECT_TRUE(req.expectContinue);
  ASSERT_NE(req.header("x-torlen-token"), nullptr);
  EXPECT_EQ(*req.header("x-torlen-token"), "abc");
}

TEST(FormatResponseTest, ClosesTheConnectionAndCountsTheBody) {
  Response r = errorResponse(401, "нет токена");
  std::string out = formatResponse(r);
  EXPECT_TRUE(out.starts_with("HTTP/1.1 401 Unauthorized\r\n")) << out;
  EXPECT_NE(out.find("\r\nConnection: close\r\n"), std::string::npos);
  // The length counts bytes, not characters: the nine Cyrillic letters take two bytes apiece in
  // UTF-8, so this body of 22 characters is 31 bytes long.
  EXPECT_NE(out.find("\r\nContent-Length: " + std::to_string(r.body.size()) + "\r\n"), std::string::npos);
  EXPECT_TRUE(out.ends_with("\r\n\r\n{\"error\":\"нет токена\"}")) << out;
}

}  // namespace
}  // namespace svc
