// The file system calls under the host key store, one source per platform
// (known_hosts-posix.cc, known_hosts-win32.cc).  The locked
// read–edit–replace built from them is written once, in known_hosts.cc.
// Paths are UTF-8 on every platform.  Internal to the store; any thread
// may call these.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/error.h"

namespace torlen::known_hosts_file {

/// Reads the whole file at `path` into *content.  A missing file is no
/// error and gives "".  Failures name the file.
Error readFile(const std::string& path, std::string* content);

/// The folder part of `path`: "." for a bare name; a root keeps its
/// separator ("/", "C:\").
std::string parentOf(const std::string& path);

/// Creates `dir` and its missing parents (mode 0700 on POSIX); folders that
/// exist are left as they are.
Error makeFolders(const std::string& dir);

/// The file that writing to `path` must replace: `path` itself, or, when it
/// is a symbolic link, the file at the end of its links, so that the
/// link stays a link and the file it names gets the new content.
Error followLinks(const std::string& path, std::string* target);

/// An exclusive lock on a lock file, held until the object is destroyed.
class Lock {
 public:
  Lock() = default;
  ~Lock();
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

  /// Opens (creating, mode 0600 on POSIX) the lock file at `path` and
  /// waits while another writer, in this process or another, holds it.
  Error acquire(const std::string& path);

 private:
  // A descriptor on POSIX, a HANDLE on Windows; -1 (which is also
  // INVALID_HANDLE_VALUE) while none is open.
  std::intptr_t handle_ = -1;
};

/// Writes `data` to a fresh temporary file beside `path` (mode 0600 on
/// POSIX), flushes it to disk and renames it over `path`, so readers see
/// either the old or the new content, never a part.
Error replaceFile(const std::string& path, std::string_view data);

}  // namespace torlen::known_hosts_file
