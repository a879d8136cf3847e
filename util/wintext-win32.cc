/*
 * Converts in two calls, one that measures and one that fills; systemText passes the system's
 * message through narrow.
 */
#include "util/wintext.h"

#include <windows.h>

namespace torlen {

std::wstring widen(std::string_view s) {
  // The API treats a zero length as an error, so empty text is answered here.
  if (s.empty()) return std::wstring();
  // With an explicit length, n counts no terminator.
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()),
                                    nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

std::string narrow(std::wstring_view w) {
  if (w.empty()) return std::string();
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()),
                                    nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n,
                      nullptr, nullptr);
  return s;
}

std::string systemText(unsigned long code) {
  wchar_t* buf = nullptr;
  // The system allocates the buffer and stores its address in buf, hence the cast and the
  // LocalFree after narrow has copied the text. Inserts stay unexpanded because no arguments are
  // given.
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text = n > 0 && buf != nullptr ? narrow(std::wstring_view(buf, n)) : "";
  if (buf != nullptr) LocalFree(buf);
  // A loop, since the period only becomes last once the line break is gone.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' ||
                           text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  if (text.empty()) text = "ошибка " + std::to_string(code);
  return text;
}

}  // namespace torlen
