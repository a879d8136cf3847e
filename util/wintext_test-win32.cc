#include "util/wintext.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace torlen {
namespace {

TEST(WinTextTest, RoundTripsCyrillicAndAstralLetters) {
  const std::string text = "C:\\Users\\Иван\\Пётр 😀";
  const std::wstring wide = widen(text);
  EXPECT_EQ(wide, L"C:\\Users\\\u0418\u0432\u0430\u043d\\\u041f\u0451\u0442\u0440 \U0001F600");
  EXPECT_EQ(narrow(wide), text);
  EXPECT_EQ(widen(""), L"");
  EXPECT_EQ(narrow(L""), "");
}

TEST(WinTextTest, SystemTextIsOneLineWithoutThePeriod) {
  const std::string text = systemText(ERROR_FILE_NOT_FOUND);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
  EXPECT_NE(text.back(), '.') << text;
  EXPECT_NE(text.back(), ' ') << text;
  // A code the system has no text for is named by its number.
  EXPECT_EQ(systemText(0x2FFFFFFFul), "ошибка 805306367");
}

}  // namespace
}  // namespace torlen
