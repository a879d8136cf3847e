// Helpers for tests that check the code against the system's own tools: a
// scratch folder (util/temp_dir.h), files in it, and the output of a shell
// command.  POSIX tests only.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "util/temp_dir.h"

namespace torlen {

/// Writes data to the file at path, replacing it.
inline void writeFile(const std::string& path, std::string_view data) {
  std::ofstream(path, std::ios::binary)
      .write(data.data(), static_cast<std::streamsize>(data.size()));
}

/// The standard output of a shell command, or "" when it cannot start.
/// *status, when given, receives the command's exit status (-1 when it did
/// not end normally).
inline std::string commandOutput(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) {
    if (status) *status = -1;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int rc = pclose(p);
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

}  // namespace torlen
