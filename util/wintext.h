// Text at the edge of the Windows API: the installer keeps UTF-8 inside,
// Windows speaks UTF-16 ("wide") and reports failures as numbered codes.
// Windows only (wintext-win32.cc); any thread may call these.
#pragma once

#include <string>
#include <string_view>

namespace torlen {

/// UTF-8 to UTF-16, for the wide (…W) calls.
std::wstring widen(std::string_view s);

/// UTF-16 from the system to UTF-8.
std::string narrow(std::wstring_view w);

/// The system's own text for a Windows or Winsock error code (in the
/// system's language), in UTF-8, without the trailing period and line
/// break; "ошибка <code>" when the system has none.
std::string systemText(unsigned long code);

}  // namespace torlen
