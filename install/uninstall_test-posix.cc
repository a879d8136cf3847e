// The removal's command run by BusyBox's shell over a scratch copy of the
// router's files: what it removes, what it keeps, and that nothing goes
// while the service still runs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "router/layout.h"
#include "install/uninstall.h"
#include "util/busybox_test_support.h"

namespace torlen {
namespace {

// Every router path the command names, each moved to a file or folder of
// its own in the scratch folder ("p0", "p1", …): longest first, so that a
// path is never rewritten inside a longer one already moved.
struct RemovalBed : BusyBoxBed {
  std::vector<std::string> paths;

  RemovalBed() : BusyBoxBed({"rm", "sleep", "cat", "echo", "true"}) {
    for (std::string_view f : kInstallerFiles) paths.emplace_back(f);
    for (std::string_view d : kServiceDirs) paths.emplace_back(d);
    std::vector<std::string> longest = paths;
    std::sort(longest.begin(), longest.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    for (const std::string& p : longest) move(p, here(p));
    // The service "runs" while the file "running" exists; its init script
    // stops it unless told not to.
    standIn("pidof", "[ -e '" + file("running") + "' ] && echo 42\n");
    standIn("kill", "[ -e '" + file("unkillable") + "' ] || rm -f '" + file("running") + "'\n");
  }

  // Where a router path is in the scratch folder: a moved path, or a path
  // inside a moved folder.
  std::string here(const std::string& router_path) const {
    for (size_t i = 0; i < paths.size(); ++i) {
      const std::string& p = paths[i];
      if (router_path == p) return file("p" + std::to_string(i));
      if (router_path.starts_with(p + "/")) {
        return file("p" + std::to_string(i)) + router_path.substr(p.size());
      }
    }
    ADD_FAILURE() << "not a moved path: " << router_path;
    return file("elsewhere");
  }
  bool exists(const std::string& router_path) const {
    struct stat st;
    return lstat(here(router_path).c_str(), &st) == 0;
  }

  // The service as an installation leaves it, running.
  void install() {
    for (std::string_view d : kServiceDirs) mkdir(here(std::string(d)).c_str(), 0755);
    writeFile(here(std::string(kExecutablePath)), "ELF");
    writeFile(here(std::string(kInitScriptPath)),
              "#!" + std::string(kBusyBox) + " sh\n[ -e '" + file("unkillable") +
                  "' ] && { echo 'torlen-keenetic could not be stopped (pid 42)'; exit 1; }\n"
                  "rm -f '" + file("running") + "'; echo 'torlen-keenetic stopped'\n");
    chmod(here(std::string(kInitScriptPath)).c_str(), 0755);
    writeFile(here(std::string(kTokenPath)), "token");
    writeFile(here(std::string(kStagedExecutablePath)), "ELF");
    writeFile(here("/tmp/trx_import.json"), "{}");
    writeFile(file("running"), "");
  }
};

TEST(UninstallCommand, RemovesTheServiceAndKeepsItsConfiguration) {
  NEED_BUSYBOX();
  RemovalBed t;
  t.install();
  Removal r = parseRemoval(t.run(uninstallCommand(false)));
  EXPECT_TRUE(r.found);
  EXPECT_FALSE(r.still_running);
  EXPECT_TRUE(r.finished);
  EXPECT_EQ(r.stop, std::vector<std::string>{"torlen-keenetic stopped"});
  EXPECT_TRUE(r.left.empty());
  for (std::string_view f : kInstallerFiles) EXPECT_FALSE(t.exists(std::string(f))) << f;
  EXPECT_FALSE(t.exists(std::string(kRunDir)));
  for (std::string_view d : {kConfigDir, kStateDir, kLogDir}) {
    EXPECT_TRUE(t.exists(std::string(d))) << d;
  }
  EXPECT_TRUE(t.exists(std::string(kTokenPath)));

  // Again: nothing left to find, still a finished removal.
  r = parseRemoval(t.run(uninstallCommand(false)));
  EXPECT_FALSE(r.found);
  EXPECT_TRUE(r.finished);
  EXPECT_TRUE(r.stop.empty());

  // Purging finds the configuration and takes it.
  r = parseRemoval(t.run(uninstallCommand(true)));
  EXPECT_TRUE(r.found);
  EXPECT_TRUE(r.finished);
  for (std::string_view d : kServiceDirs) EXPECT_FALSE(t.exists(std::string(d))) << d;
  r = parseRemoval(t.run(uninstallCommand(true)));
  EXPECT_FALSE(r.found);
}

TEST(UninstallCommand, RemovesNothingWhileTheServiceRuns) {
  NEED_BUSYBOX();
  RemovalBed t;
  t.install();
  writeFile(t.file("unkillable"), "");
  t.standIn("sleep", ":\n");
  const Removal r = parseRemoval(t.run(uninstallCommand(true)));
  EXPECT_TRUE(r.found);
  EXPECT_TRUE(r.still_running);
  EXPECT_FALSE(r.finished);
  EXPECT_EQ(r.stop, std::vector<std::string>{"torlen-keenetic could not be stopped (pid 42)"});
  EXPECT_TRUE(t.exists(std::string(kExecutablePath)));
  EXPECT_TRUE(t.exists(std::string(kInitScriptPath)));
  EXPECT_TRUE(t.exists(std::string(kTokenPath)));
}

}  // namespace
}  // namespace torlen
