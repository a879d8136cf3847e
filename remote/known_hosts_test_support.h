// What the host key store's tests share on every platform: keys made with
// ssh-keygen, files and a scratch folder.
// Tests only.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "remote/known_hosts.h"
#include "util/base64.h"
#include "util/temp_dir.h"

namespace torlen::known_hosts_test {

namespace fs = std::filesystem;

// Public keys made with ssh-keygen; the fingerprints are what
// `ssh-keygen -lf` printed for them.
constexpr std::string_view kEd25519A =
    "AAAAC3NzaC1lZDI1NTE5AAAAIEhDk+fVd1anBeO7SdDNiUY1xrhrT7aoigpo0Grmq0im";
constexpr std::string_view kEd25519AFp = "SHA256:uoYcPkxUiGv0DE0tYKqGkgvOjrvWJeR37a3xHuN+rl0";
constexpr std::string_view kEd25519B =
    "AAAAC3NzaC1lZDI1NTE5AAAAINW36kvjgG1FNpHhbD0WgsMFaRiHyZ3M1MqROG3BeRVQ";
constexpr std::string_view kEd25519BFp = "SHA256:EQ46XFIScC8VrvX+nGx8CaWeTz61+T4v7b4MrDyZ2LI";
constexpr std::string_view kEcdsa =
    "AAAAE2VjZHNhLXNoYTItbmlzdHAyNTYAAAAIbmlzdHAyNTYAAABBBNk94z0LBiyMZbXoJjU0nrAziLl5/"
    "eTyICCd8CWeBEuQc05Bq7NGzpWZltF66RRJ+8prHXks+i+JrfkGtn6Oq0c=";
constexpr std::string_view kEcdsaFp = "SHA256:X6TYbzjJrEHA0zz3lJISuQyzk5DJntXZcz+9JQWQzS4";
constexpr std::string_view kRsa =
    "AAAAB3NzaC1yc2EAAAADAQABAAAAgQDHxHyXKrpNx2vTDbEk4Ru4TOZ0LM7GjlQPV/"
    "OVmy86TWTH9R65rmV3BqJ63/xDCUp5kE4abPT++ZdUBAsYSs/zFXVdJPFjI1rY/"
    "H89OTmYZp5rASh0uuXh8wDwUciN5Pmv1Q2qDh3dkVVfhfOC/"
    "shdqz1WIqJEjPyQw7lPYVx4/Q==";
constexpr std::string_view kRsaFp = "SHA256:chH356PApPleMpOYkpFWCuzo4cuveKtwUPmMntdc90I";

inline std::string unbase64(std::string_view text) {
  std::string out;
  EXPECT_TRUE(base64Decode(text, &out)) << text;
  return out;
}

inline HostKey keyOf(std::string_view type, std::string_view b64) {
  return HostKey{std::string(type), unbase64(b64)};
}

// The store takes and gives paths as UTF-8 text.  A path's string() is in
// the system's own encoding, which on Windows is not UTF-8: a scratch folder
// under a profile named in Cyrillic would not survive it.
inline std::string utf8(const fs::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

inline fs::path fromUtf8(std::string_view s) {
  return fs::path(std::u8string(s.begin(), s.end()));
}

inline std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
inline std::string readFile(const std::string& utf8_path) { return readFile(fromUtf8(utf8_path)); }

inline void writeFile(const fs::path& p, std::string_view content) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out << content;
}
inline void writeFile(const std::string& utf8_path, std::string_view content) {
  writeFile(fromUtf8(utf8_path), content);
}

class CheckHostKeyTest : public testing::Test {
 protected:
  fs::path folder() const { return dir_.path() / "cfg" / "torlen-keenetic-installer"; }
  std::string file() const { return utf8(folder() / "known_hosts"); }

  TempDir dir_;
};

}  // namespace torlen::known_hosts_test
