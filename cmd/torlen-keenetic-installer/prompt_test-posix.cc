#include "cmd/torlen-keenetic-installer/prompt.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "util/text.h"

namespace torlen {
namespace {


// A pipe preloaded with `input` and closed for writing, standing in for
// piped standard input; and a pipe collecting what is written to "stdout".
class PromptTest : public ::testing::Test {
 protected:
  void feed(std::string_view input) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    ASSERT_EQ(write(p[1], input.data(), input.size()),
              static_cast<ssize_t>(input.size()));
    close(p[1]);
    in_ = p[0];
  }
  void SetUp() override {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    outRead_ = p[0];
    out_ = p[1];
    fcntl(outRead_, F_SETFL, O_NONBLOCK);
  }
  void TearDown() override {
    for (int fd : {in_, out_, outRead_}) {
      if (fd >= 0) close(fd);
    }
  }
  std::string written() {
    std::string s;
    char buf[256];
    ssize_t n;
    while ((n = read(outRead_, buf, sizeof buf)) > 0) s.append(buf, n);
    return s;
  }
  std::string unread() {
    std::string s;
    char buf[256];
    ssize_t n;
    while ((n = read(in_, buf, sizeof buf)) > 0) s.append(buf, n);
    return s;
  }

  int in_ = -1, out_ = -1, outRead_ = -1;
};

TEST_F(PromptTest, EachPromptTakesOneLine) {
  feed("  10.0.0.1 \r\n\tpass word\u00a0\r\ntorlen://import/x\nextra\n");
  std::string host, password, bundle;
  EXPECT_TRUE(prompt("Адрес роутера (IP)", false, "-x", in_, out_, &host).ok());
  EXPECT_TRUE(prompt("Пароль admin роутера", true, "-x", in_, out_, &password).ok());
  EXPECT_TRUE(prompt("Ссылка", false, "-x", in_, out_, &bundle).ok());
  EXPECT_EQ(host, "10.0.0.1");
  // A secret keeps every blank it was typed with; only the line end goes.
  EXPECT_EQ(password, "\tpass word\u00a0");
  EXPECT_EQ(bundle, "torlen://import/x");
  // Not a terminal: the secret prompt adds no line feed of its own.
  EXPECT_EQ(written(),
            "Адрес роутера (IP): Пароль admin роутера: Ссылка: ");
  EXPECT_EQ(unread(), "extra\n");
}

TEST_F(PromptTest, GivenValueIsNeitherAskedNorRead) {
  feed("answer\n");
  for (std::string value : {"x", " ", "\t\n"}) {
    const std::string before = value;
    EXPECT_TRUE(prompt("Адрес роутера (IP)", false, "-x", in_, out_, &value).ok());
    EXPECT_EQ(value, before);
  }
  EXPECT_EQ(written(), "");
  EXPECT_EQ(unread(), "answer\n");
}

TEST_F(PromptTest, ShortInputGivesWhatWasThere) {
  struct Case {
    std::string input;
    std::vector<std::string> values;  // one per prompt, in order
  };
  const Case cases[] = {
      {"", {"", "", ""}},
      {"\n\n", {"", "", ""}},
      {"   \r\n", {"   ", "", ""}},  // blanks are a secret's own
      {"h\r\n", {"h", "", ""}},
      {"h\npw", {"h", "pw", ""}},
      {"\npw\n", {"", "pw", ""}},
  };
  for (const Case& c : cases) {
    feed(c.input);
    for (const std::string& want : c.values) {
      std::string value;
      EXPECT_TRUE(prompt("L", true, "-x", in_, out_, &value).ok());
      EXPECT_EQ(value, want) << "input: " << quote(c.input);
    }
    EXPECT_EQ(written(), "L: L: L: ") << "input: " << quote(c.input);
    close(in_);
    in_ = -1;
  }
}

TEST_F(PromptTest, ReadErrorGivesEmptyValue) {
  std::string value;
  EXPECT_TRUE(prompt("L", false, "-x", /*in=*/-1, out_, &value).ok());
  EXPECT_EQ(value, "");
  EXPECT_EQ(written(), "L: ");
}

TEST(ErrorLineTest, CrossMarkMessageLineFeed) {
  EXPECT_EQ(errorLine("нужны адрес роутера и пароль"),
            "✗ нужны адрес роутера и пароль\n");
  EXPECT_EQ(errorLine(""), "✗ \n");
}

}  // namespace
}  // namespace torlen
