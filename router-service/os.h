// The operating-system services the router service uses besides sockets:
// files, directories and the random source.  Implemented in os-posix.cc.
// Stateless; any thread may call these.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace svc {

/// Reads the whole file.  On failure returns false; `missing` (when given)
/// tells whether the file simply does not exist.
bool readFile(const std::string& path, std::string* out, bool* missing, std::string* err);

/// Writes `data` to a temporary file beside `path` with permission `mode`,
/// flushes it to disk and moves it into place in one step, so readers see
/// either the old or the new content.  With `replace` false an existing
/// file is kept: the call then returns false and sets `existed`.
bool writeFileAtomic(const std::string& path, std::string_view data, unsigned mode, bool replace,
                     bool* existed, std::string* err);

/// Creates the directory and its missing parents with permission `mode`;
/// succeeds when it exists already.
bool makeDirs(const std::string& path, unsigned mode, std::string* err);

/// Removes permission bits for group and others from an existing file.
void restrictToOwner(const std::string& path);

/// Fills `buf` from the system's random source.
bool randomBytes(void* buf, size_t n, std::string* err);

}  // namespace svc
