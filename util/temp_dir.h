// A scratch folder for tests, on every platform.  Tests only.
#pragma once

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace torlen {

/// A fresh folder under the system's temporary folder, removed with
/// everything in it on destruction.  path() is empty when none could be
/// made (then every file operation in it fails).
class TempDir {
 public:
  TempDir() {
    std::random_device random;
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    for (int attempt = 0; !ec && attempt < 100 && path_.empty(); ++attempt) {
      std::filesystem::path p = base / ("torlen_test." + std::to_string(random()));
      if (std::filesystem::create_directory(p, ec)) path_ = p;
    }
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  /// The path of the file `name` in the folder, as text.
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace torlen
