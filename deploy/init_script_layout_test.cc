// The init script runs on the router apart from the installer and names the
// service's files itself: its variables and the folders its start makes
// must be the layout's, or the installer reads a log, a process name or a
// folder the service never uses.
#include "router/layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "deploy/payload.h"

namespace torlen {
namespace {

// The script's variable block: the lines "NAME=value" before its first
// function, with "${NAME}" of an earlier one expanded.
std::map<std::string, std::string> initScriptVariables(const std::string& script) {
  std::map<std::string, std::string> vars;
  std::istringstream in(script);
  for (std::string line; std::getline(in, line) && line.find("() {") == std::string::npos;) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    const std::string name = line.substr(0, eq);
    if (name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ_") != std::string::npos) continue;
    std::string value = line.substr(eq + 1);
    for (const auto& [known, text] : vars) {
      const std::string ref = "${" + known + "}";
      for (size_t at = value.find(ref); at != std::string::npos; at = value.find(ref, at + text.size()))
        value.replace(at, ref.size(), text);
    }
    vars[name] = value;
  }
  return vars;
}

// The folders named by "mkdir -p" in the script's start(), sorted.
std::vector<std::string> initScriptStartFolders(const std::string& script) {
  const size_t start = script.find("\nstart() {\n");
  const size_t end = script.find("\n}\n", start);
  if (start == std::string::npos || end == std::string::npos) return {};
  std::istringstream body(script.substr(start, end - start));
  std::vector<std::string> dirs;
  for (std::string line; std::getline(body, line);) {
    std::istringstream words(line);
    std::string word, option;
    if (!(words >> word >> option) || word != "mkdir" || option != "-p") continue;
    while (words >> word) dirs.push_back(word);
  }
  std::sort(dirs.begin(), dirs.end());
  return dirs;
}

std::string folderOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

TEST(InitScriptLayout, TheScriptNamesTheLayoutsFilesAndFolders) {
  const std::string script = normalizeLineEnds(initScript());
  std::map<std::string, std::string> vars = initScriptVariables(script);
  const std::string name(kServiceName), run_dir(kRunDir);
  EXPECT_EQ(vars["NAME"], name);
  EXPECT_EQ(vars["BIN"], kExecutablePath);
  EXPECT_EQ(vars["LOGFILE"], kLogPath);
  EXPECT_EQ(vars["PIDFILE"], run_dir + "/" + name + ".pid");
  EXPECT_EQ(vars["LOCK"], run_dir + "/" + name + ".lock");

  std::vector<std::string> layout_dirs(std::begin(kServiceDirs), std::end(kServiceDirs));
  std::sort(layout_dirs.begin(), layout_dirs.end());
  const std::vector<std::string> made = initScriptStartFolders(script);
  EXPECT_EQ(made, layout_dirs);
  // The service's files live in folders that start makes.
  for (const char* file : {"LOGFILE", "PIDFILE", "LOCK"}) {
    EXPECT_TRUE(std::binary_search(made.begin(), made.end(), folderOf(vars[file]))) << file;
  }
}

// The uninstaller removes what kInstallerFiles names: the import body's
// places are spelled out there, so they must be the places the import
// writes to, and no name may stand twice.
TEST(InstallerFiles, NameEveryPlaceOfTheImportBodyOnce) {
  const std::vector<std::string_view> files(std::begin(kInstallerFiles), std::end(kInstallerFiles));
  for (std::string_view dir : kBodyDirs) {
    const std::string body = std::string(dir) + "/" + std::string(kBodyName);
    EXPECT_EQ(std::count(files.begin(), files.end(), body), 1) << body;
  }
  std::vector<std::string_view> sorted = files;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
}

}  // namespace
}  // namespace torlen
