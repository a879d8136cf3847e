/*
 * Joins the text and its line feed in one buffer, so that a single fwrite carries both.
 */
#include "util/output.h"

#include <cstdio>
#include <string>

namespace torlen {

void printLine(std::string_view text) {
  std::string line(text);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace torlen
