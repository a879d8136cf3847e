/*
 * Runs splitHostPort() over a table of accepted and refused addresses. Each row goes through the
 * same loop: both outputs are filled with junk, the split is made, and then the result, host and
 * port are compared with the row. Refused rows expect an empty host and port, so they also check
 * that a failure clears both outputs.
 */
#include "remote/hostport.h"

#include <gtest/gtest.h>

namespace torlen {
namespace {

struct SplitCase {
  std::string_view in;
  std::string_view host;
  std::string_view port;
  std::string_view err;  // empty: success expected
};

// Two refusals that look alike: in "[a]b:22" the first ']' is at 2 and the last colon at 4, and
// 'b' follows the bracket, so the port is missing; in "[::1]:22:22" a colon follows it, so there
// are too many.
TEST(SplitHostPortTest, Table) {
  const SplitCase cases[] = {
      // Accepted forms.
      {"192.168.1.1:22", "192.168.1.1", "22", ""},
      {"router.local:2222", "router.local", "2222", ""},
      {"[::1]:22", "::1", "22", ""},
      {"[fe80::1%eth0]:22", "fe80::1%eth0", "22", ""},
      {"host:", "host", "", ""},
      {":22", "", "22", ""},
      {":", "", "", ""},
      {"[]:22", "", "22", ""},
      {"[::1]:", "::1", "", ""},
      // A host that already carries a port, joined with the default port.
      {"192.168.1.1:22:22", "", "", "address 192.168.1.1:22:22: too many colons in address"},
      {"::1:22", "", "", "address ::1:22: too many colons in address"},
      {"[::1]:22:22", "", "", "address [::1]:22:22: too many colons in address"},
      // No port at all.
      {"192.168.1.1", "", "", "address 192.168.1.1: missing port in address"},
      {"[::1]", "", "", "address [::1]: missing port in address"},
      {"[a]b:22", "", "", "address [a]b:22: missing port in address"},
      {"[::1]]:22", "", "", "address [::1]]:22: missing port in address"},
      // Go leaves the address out of the text when it is empty.
      {"", "", "", "missing port in address"},
      // Brackets out of place.
      {"[a:b", "", "", "address [a:b: missing ']' in address"},
      {"a]b:22", "", "", "address a]b:22: unexpected ']' in address"},
      {"a[b:22", "", "", "address a[b:22: unexpected '[' in address"},
      {"[a[b]:22", "", "", "address [a[b]:22: unexpected '[' in address"},
      {"[a]:22]", "", "", "address [a]:22]: unexpected ']' in address"},
      {"host:[22", "", "", "address host:[22: unexpected '[' in address"},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "input \"" << c.in << "\"");
    // Filled beforehand, so a row expecting empty texts fails if the function leaves an output
    // untouched.
    std::string host = "stale", port = "stale";
    Error err = splitHostPort(c.in, &host, &port);
    if (c.err.empty()) {
      EXPECT_TRUE(err.ok()) << err.text();
    } else {
      EXPECT_EQ(err.text(), c.err);
    }
    // Compared on success and failure alike.
    EXPECT_EQ(host, c.host);
    EXPECT_EQ(port, c.port);
  }
}

}  // namespace
}  // namespace torlen
