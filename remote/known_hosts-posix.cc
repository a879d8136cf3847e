// POSIX side of the host key store: where the file lives, reading it, and
// the file system calls under the locked, atomic rewrite.

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "remote/known_hosts.h"
#include "remote/known_hosts_file.h"

namespace torlen {
namespace {

constexpr std::string_view kFolderName = "torlen-keenetic-installer";
constexpr std::string_view kFileName = "known_hosts";

Error osError(std::string_view what, const std::string& path, int err) {
  return Error::New(Error::Kind::kKeyStore,
                    std::string(what) + " " + path + ": " + std::strerror(err));
}

// Reads everything from `fd`.
Error readAll(int fd, const std::string& path, std::string* content) {
  content->clear();
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return osError("не удалось прочитать", path, errno);
    }
    if (n == 0) return Error();
    content->append(buf, static_cast<size_t>(n));
  }
}

Error writeAll(int fd, const std::string& path, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return osError("не удалось записать", path, errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Error();
}

// The store belongs to whoever owns the folder it is in, also when the
// installer runs as root for them (sudo keeping HOME): a file or folder
// made anew takes the owner and group of the folder that holds it, and a
// replaced file those of the file it replaces.  Only root can give a file
// away; for anyone else the ids already match, or nothing can be done
// about them and the file stays the runner's, as it always was.
void takeOwner(int fd, const struct stat& of) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || (st.st_uid == of.st_uid && st.st_gid == of.st_gid)) return;
  (void)::fchown(fd, of.st_uid, of.st_gid);
}

void takeOwnerOfFolder(int fd, const std::string& folder) {
  struct stat st;
  if (::stat(folder.c_str(), &st) == 0) takeOwner(fd, st);
}

}  // namespace

std::string knownHostsPath() {
  std::string base;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  if (xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else if (home != nullptr && home[0] != '\0') {
    base = std::string(home) + "/.config";
  } else if (const struct passwd* pw = ::getpwuid(::getuid());
             pw != nullptr && pw->pw_dir != nullptr && pw->pw_dir[0] != '\0') {
    base = std::string(pw->pw_dir) + "/.config";
  } else {
    return "";
  }
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base + "/" + std::string(kFolderName) + "/" + std::string(kFileName);
}

std::string_view knownHostsPathVariable() { return "HOME"; }

namespace known_hosts_file {

Error readFile(const std::string& path, std::string* content) {
  content->clear();
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == ENOENT) return Error();
    return osError("не удалось прочитать", path, errno);
  }
  Error err = readAll(fd, path, content);
  ::close(fd);
  return err;
}

std::string parentOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

Error makeFolders(const std::string& dir) {
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Error();
    return osError("не удалось создать каталог", dir, ENOTDIR);
  }
  const std::string parent = parentOf(dir);
  if (parent != dir) {
    if (Error err = makeFolders(parent)) return err;
  }
  if (::mkdir(dir.c_str(), 0700) != 0) {
    if (errno == EEXIST) return Error();
    return osError("не удалось создать каталог", dir, errno);
  }
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    takeOwnerOfFolder(fd, parent);
    ::close(fd);
  }
  return Error();
}

Error followLinks(const std::string& path, std::string* target) {
  // As the kernel does, a chain of more than 40 links is taken for a loop.
  std::string at = path;
  for (int hop = 0; hop <= 40; ++hop) {
    struct stat st;
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      // Not a link, or not there yet: what fails later names it.
      *target = at;
      return Error();
    }
    char buf[PATH_MAX];
    const ssize_t n = ::readlink(at.c_str(), buf, sizeof buf);
    if (n < 0) return osError("не удалось прочитать ссылку", at, errno);
    if (static_cast<size_t>(n) >= sizeof buf)
      return osError("не удалось прочитать ссылку", at, ENAMETOOLONG);
    const std::string to(buf, static_cast<size_t>(n));
    at = to.starts_with('/') ? to : parentOf(at) + "/" + to;
  }
  return osError("не удалось прочитать ссылку", path, ELOOP);
}

Lock::~Lock() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));  // releases the lock
}

Error Lock::acquire(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return osError("не удалось открыть файл блокировки", path, errno);
  handle_ = fd;
  takeOwnerOfFolder(fd, parentOf(path));
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return osError("не удалось заблокировать", path, errno);
  return Error();
}

Error replaceFile(const std::string& path, std::string_view data) {
  const std::string dir = parentOf(path);
  std::string tmp = path + ".tmp.XXXXXX";
  const int fd = ::mkstemp(tmp.data());
  if (fd < 0) return osError("не удалось создать временный файл в", dir, errno);
  Error err;
  struct stat replaced;
  if (::stat(path.c_str(), &replaced) == 0) {
    takeOwner(fd, replaced);
  } else {
    takeOwnerOfFolder(fd, dir);
  }
  if (::fchmod(fd, 0600) != 0) err = osError("не удалось задать права файла", tmp, errno);
  if (err.ok()) err = writeAll(fd, tmp, data);
  if (err.ok() && ::fsync(fd) != 0) err = osError("не удалось записать на диск", tmp, errno);
  if (::close(fd) != 0 && err.ok()) err = osError("не удалось записать", tmp, errno);
  if (err.ok() && ::rename(tmp.c_str(), path.c_str()) != 0)
    err = osError("не удалось заменить", path, errno);
  if (err) {
    ::unlink(tmp.c_str());
    return err;
  }
  // Make the rename itself durable; a failure here loses nothing already
  // visible, so it is not reported.
  const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return Error();
}

}  // namespace known_hosts_file

}  // namespace torlen
