/*
 * Wraps the POSIX calls for reading and atomically writing files, creating directories and drawing
 * random bytes. Most failures return false with a message naming the path, while syncing a
 * directory and restricting permissions are best effort and report nothing. A file is written and
 * synced under a temporary name before it gets its final one, so readers of that name do not see
 * half-written content.
 */
#include "os.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace svc {

namespace {

std::string sysError(const std::string& what) { return what + ": " + strerror(errno); }

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // write() may accept fewer bytes than asked, so the loop goes on with the rest.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string dirOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Syncing the directory makes a new or renamed entry durable. Errors are ignored because the file
// is already in place by then.
void syncDir(const std::string& dir) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

}  // namespace

bool readFile(const std::string& path, std::string* out, bool* missing, std::string* err) {
  if (missing) *missing = false;
  int fd;
  do fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // Lets the caller tell an absent file from one that cannot be read; both return false.
    if (missing) *missing = errno == ENOENT;
    *err = sysError(path);
    return false;
  }
  std::string data;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      *err = sysError(path);
      close(fd);
      return false;
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  *out = std::move(data);
  return true;
}

bool writeFileAtomic(const std::string& path, std::string_view data, unsigned mode, bool replace,
                     bool* existed, std::string* err) {
  if (existed) *existed = false;
  // The temporary sits beside the target because rename() and link() do not work across file
  // systems.
  std::string tmp = path + ".tmp." + std::to_string(getpid());
  // Removes a leftover from an earlier process with the same id, which would make O_EXCL fail.
  unlink(tmp.c_str());
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) {
    *err = sysError(tmp);
    return false;
  }
  // The creation mode is filtered by the umask; set it exactly.
  if (fchmod(fd, mode) != 0 || !writeAll(fd, data) || fsync(fd) != 0) {
    *err = sysError(tmp);
    close(fd);
    unlink(tmp.c_str());
    return false;
  }
  if (close(fd) != 0) {
    *err = sysError(tmp);
    unlink(tmp.c_str());
    return false;
  }
  if (replace) {
    if (rename(tmp.c_str(), path.c_str()) != 0) {
      *err = sysError(path);
      unlink(tmp.c_str());
      return false;
    }
  } else {
    // link() refuses to overwrite, so a file that appeared meanwhile stays.
    int rc = link(tmp.c_str(), path.c_str());
    // unlink() may change errno, so the result of link() is saved for the EEXIST test and the
    // message.
    int saved = errno;
    unlink(tmp.c_str());
    if (rc != 0) {
      errno = saved;
      if (existed) *existed = saved == EEXIST;
      *err = sysError(path);
      return false;
    }
  }
  syncDir(dirOf(path));
  return true;
}

bool makeDirs(const std::string& path, unsigned mode, std::string* err) {
  if (path.empty()) {
    *err = "empty directory name";
    return false;
  }
  // Creates one prefix at a time: "/a/b" gives "/a", then "/a/b". Starting at 1 skips a leading
  // slash.
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i != path.size() && path[i] != '/') continue;
    std::string part = path.substr(0, i);
    if (mkdir(part.c_str(), mode) != 0 && errno != EEXIST) {
      *err = sysError(part);
      return false;
    }
  }
  // EEXIST was accepted above even for a plain file, so the final path is checked to be a
  // directory.
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *err = path + ": not a directory";
    return false;
  }
  return true;
}

// Drops group and other permissions and keeps the owner's: 0644 becomes 0600.
void restrictToOwner(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && (st.st_mode & 077) != 0)
    chmod(path.c_str(), st.st_mode & 0700);
}

bool randomBytes(void* buf, size_t n, std::string* err) {
  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *err = sysError("/dev/urandom");
    return false;
  }
  auto* p = static_cast<unsigned char*>(buf);
  while (n > 0) {
    ssize_t got = read(fd, p, n);
    if (got < 0 && errno == EINTR) continue;
    // End of file counts as failure, so success means that all `n` bytes were filled.
    if (got <= 0) {
      *err = got < 0 ? sysError("/dev/urandom") : "/dev/urandom: end of file";
      close(fd);
      return false;
    }
    p += got;
    n -= static_cast<size_t>(got);
  }
  close(fd);
  return true;
}

}  // namespace svc
