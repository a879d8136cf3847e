// Runs a command line as it is typed to a router, in the router's kind of
// shell: real BusyBox, with a scratch folder as the whole search path
// (links to BusyBox's applets and stand-ins a test writes there), some of
// the router's paths moved into that folder, and a given standard input.
// POSIX tests only.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/test_support.h"

namespace torlen {

inline constexpr const char kBusyBox[] = "/bin/busybox";

inline bool haveBusyBox() { return access(kBusyBox, X_OK) == 0; }

/// Ends the test when BusyBox is missing: skipped on a developer's machine,
/// failed under CI (CI set), where every tool the tests need is installed.
#define NEED_BUSYBOX()                                                    \
  do {                                                                    \
    if (!::torlen::haveBusyBox()) {                                       \
      if (std::getenv("CI")) FAIL() << ::torlen::kBusyBox << " is needed"; \
      GTEST_SKIP() << "no " << ::torlen::kBusyBox;                        \
    }                                                                     \
  } while (0)

/// `text` as one single-quoted shell word.
inline std::string shellWord(std::string_view text) {
  std::string q = "'";
  for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

/// A scratch folder that is BusyBox's whole search path.
class BusyBoxBed {
 public:
  /// Links each of `applets` to BusyBox in the folder.
  explicit BusyBoxBed(std::initializer_list<const char*> applets = {}) {
    for (const char* name : applets) applet(name);
  }

  const TempDir& dir() const { return dir_; }
  std::string file(const std::string& name) const { return dir_.file(name); }

  /// `name` runs BusyBox's applet of that name (in place of a stand-in).
  void applet(const std::string& name) { link(name, kBusyBox); }

  /// `name` runs `target`, an executable outside the folder.
  void link(const std::string& name, const std::string& target) {
    unlink(file(name).c_str());
    EXPECT_EQ(symlink(target.c_str(), file(name).c_str()), 0) << name;
  }

  /// `name` runs `script` in BusyBox's shell.
  void standIn(const std::string& name, std::string_view script) {
    unlink(file(name).c_str());
    writeFile(file(name), std::string("#!") + kBusyBox + " sh\n" + std::string(script));
    EXPECT_EQ(chmod(file(name).c_str(), 0755), 0) << name;
  }

  /// Every mention of the router's path `from` in a command run later
  /// names `to` instead.
  void move(std::string from, std::string to) { moved_.emplace_back(std::move(from), std::move(to)); }

  /// What `command` prints on its standard output (and on its error output
  /// too when `with_errors`), `input` on its standard input.  *status, when
  /// given, receives its exit status.
  std::string run(std::string command, std::string_view input = {}, bool with_errors = false,
                  int* status = nullptr) const {
    for (const auto& [from, to] : moved_) {
      for (size_t at = command.find(from); at != std::string::npos;
           at = command.find(from, at + to.size())) {
        command.replace(at, from.size(), to);
      }
    }
    const std::string stdin_file = file(".stdin");
    writeFile(stdin_file, input);
    return commandOutput("PATH=" + shellWord(dir_.path().string()) + " " + kBusyBox + " sh -c " +
                             shellWord(command) + " <" + shellWord(stdin_file) +
                             (with_errors ? " 2>&1" : ""),
                         status);
  }

 private:
  TempDir dir_;
  std::vector<std::pair<std::string, std::string>> moved_;
};

}  // namespace torlen
