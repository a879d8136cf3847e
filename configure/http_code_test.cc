/*
 * Feeds httpCode good and malformed answers, then tries successCode just inside and outside the
 * 2xx class and with no code.
 */
#include "configure/http_code.h"

#include <gtest/gtest.h>

namespace torlen {
namespace {

TEST(HttpCode, ExactlyThreeDigitsTrimmed) {
  struct Case {
    std::string_view answer;
    std::optional<int> want;
  };
  // "+20" has the right length and fails only at the digit check. The Arabic-Indic digits take six
  // bytes, so length rejects them. The embedded NUL needs an explicit length to stay in the view.
  const Case cases[] = {
      {"200", 200},
      {"401", 401},
      {"000", 0},
      {" 204\r\n", 204},
      {"\t503 ", 503},
      {"", std::nullopt},
      {"20", std::nullopt},
      {"2000", std::nullopt},
      {"x200", std::nullopt},
      {"200x", std::nullopt},
      {"2 00", std::nullopt},
      {"/ # 200", std::nullopt},
      {"curl: (7) ... 401 ...", std::nullopt},
      {"+20", std::nullopt},
      {"٢٠٠", std::nullopt},  // Arabic-Indic digits are not ASCII digits
      {std::string_view("2\0" "0", 3), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(httpCode(c.answer), c.want) << "answer \"" << c.answer << "\"";
  }
  EXPECT_TRUE(successCode(200));
  EXPECT_TRUE(successCode(299));
  EXPECT_FALSE(successCode(199));
  EXPECT_FALSE(successCode(300));
  EXPECT_FALSE(successCode(std::nullopt));
}

}  // namespace
}  // namespace torlen
