#include "util/base64.h"

#include <gtest/gtest.h>

#include "util/test_support.h"

namespace torlen {
namespace {

// The system's base64 tool decodes what the code encodes, and the code
// decodes what the tool encodes, for every padding and a few sizes.
TEST(Base64, AgreesWithTheSystemTool) {
  for (size_t n : {1, 2, 3, 4, 5, 57, 1000, 65537}) {
    SCOPED_TRACE("bytes=" + std::to_string(n));
    std::string data(n, '\0');
    for (size_t i = 0; i < n; ++i) data[i] = static_cast<char>((i * 131 + 7) % 256);
    TempDir dir;
    writeFile(dir.file("in"), data);
    const std::string tool = commandOutput("base64 -w0 '" + dir.file("in") + "'");
    EXPECT_EQ(base64Encode(data), tool);
    std::string decoded;
    ASSERT_TRUE(base64Decode(tool, &decoded));
    EXPECT_TRUE(decoded == data);
  }
}

TEST(Base64, DecodingRefusesAllButStrictPaddedText) {
  const char* bad[] = {
      "",           // nothing
      "QUJ\n",      // a line feed
      "QUJ",        // not a multiple of four
      "QU=D",       // data after padding
      "Q===",       // three padding characters
      "QQ==QUJD",   // padding before the end
      "QU J",       // a blank
      "QUJ-",       // outside the alphabet (URL-safe)
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    std::string out = "stale";
    EXPECT_FALSE(base64Decode(text, &out));
    EXPECT_EQ(out, "");
  }
  std::string out;
  ASSERT_TRUE(base64Decode("QQ==", &out));
  EXPECT_EQ(out, "A");
}

}  // namespace
}  // namespace torlen
