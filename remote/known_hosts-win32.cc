// Windows side of the host key store: where the file lives, reading it, and
// the file system calls under the locked, atomic rewrite.  Paths are UTF-8
// outside and wide inside: profile folders are often named in the user's
// own alphabet (C:\Users\Иван\AppData\Roaming), which no ANSI code page
// call would reach.
// The folder and file get no modes of their own: the user's profile already
// admits only its owner.

#include <windows.h>

#include <atomic>
#include <cwchar>

#include "remote/known_hosts.h"
#include "remote/known_hosts_file.h"
#include "util/wintext.h"

namespace torlen {
namespace {

constexpr std::string_view kFolderName = "torlen-keenetic-installer";
constexpr std::string_view kFileName = "known_hosts";

Error osError(std::string_view what, const std::string& path, DWORD err) {
  return Error::New(Error::Kind::kKeyStore,
                    std::string(what) + " " + path + ": " + systemText(err));
}

bool isSeparator(char c) { return c == '\\' || c == '/'; }

class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() {
    if (ok()) CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool ok() const { return h_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return h_; }
  // Closes now; false when closing failed.
  bool close() {
    HANDLE h = h_;
    h_ = INVALID_HANDLE_VALUE;
    return CloseHandle(h) != 0;
  }

 private:
  HANDLE h_;
};

Error readAll(HANDLE h, const std::string& path, std::string* content) {
  content->clear();
  char buf[8192];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(h, buf, sizeof buf, &n, nullptr)) {
      return osError("не удалось прочитать", path, GetLastError());
    }
    if (n == 0) return Error();
    content->append(buf, n);
  }
}

Error writeAll(HANDLE h, const std::string& path, std::string_view data) {
  while (!data.empty()) {
    DWORD n = 0;
    const DWORD chunk = data.size() > (1u << 20) ? (1u << 20) : static_cast<DWORD>(data.size());
    if (!WriteFile(h, data.data(), chunk, &n, nullptr)) {
      return osError("не удалось записать", path, GetLastError());
    }
    data.remove_prefix(n);
  }
  return Error();
}

// Moves `from` over `to`.  Another installer reading `to` at that moment
// (the check before the lock reads without it) makes Windows refuse the
// move for as long as it holds the file open, which is a moment: the move
// is tried again for a few seconds before that counts as a failure.
Error moveOver(const std::string& from, const std::string& to) {
  const std::wstring wfrom = widen(from);
  const std::wstring wto = widen(to);
  DWORD err = 0;
  for (int attempt = 0; attempt < 150; ++attempt) {
    if (MoveFileExW(wfrom.c_str(), wto.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return Error();
    }
    err = GetLastError();
    if (err != ERROR_ACCESS_DENIED && err != ERROR_SHARING_VIOLATION) break;
    Sleep(20);
  }
  return osError("не удалось заменить", to, err);
}

}  // namespace

std::string knownHostsPath() {
  // %APPDATA% is the roaming profile folder; without it, the usual place
  // under the user's profile.
  std::wstring base;
  if (const wchar_t* appdata = _wgetenv(L"APPDATA"); appdata != nullptr && appdata[0] != 0) {
    base = appdata;
  } else if (const wchar_t* profile = _wgetenv(L"USERPROFILE");
             profile != nullptr && profile[0] != 0) {
    base = std::wstring(profile) + L"\\AppData\\Roaming";
  } else {
    return "";
  }
  std::string path = narrow(base);
  while (path.size() > 3 && isSeparator(path.back())) path.pop_back();
  if (!isSeparator(path.back())) path += '\\';
  return path + std::string(kFolderName) + "\\" + std::string(kFileName);
}

std::string_view knownHostsPathVariable() { return "APPDATA"; }

namespace known_hosts_file {

Error readFile(const std::string& path, std::string* content) {
  content->clear();
  // Shared for writing and deletion too: a writer's MoveFileExW must not
  // fail because a reader holds the file open.
  // A writer moving its new file into place may keep the name from
  // opening for a moment; that is waited out for a few seconds.
  const std::wstring wpath = widen(path);
  HANDLE raw = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 150; ++attempt) {
    raw = CreateFileW(wpath.c_str(), GENERIC_READ,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (raw != INVALID_HANDLE_VALUE || GetLastError() != ERROR_SHARING_VIOLATION) break;
    Sleep(20);
  }
  Handle file(raw);
  if (!file.ok()) {
    const DWORD err = GetLastError();
    if (err == ERROR_FILE_NOT_FOUND) return Error();
    // A missing folder means a missing file, unless something on the way
    // is a file: then nothing can ever be stored there.
    if (err == ERROR_PATH_NOT_FOUND) {
      for (std::string up = known_hosts_file::parentOf(path); up != ".";) {
        const DWORD attrs = GetFileAttributesW(widen(up).c_str());
        if (attrs != INVALID_FILE_ATTRIBUTES) {
          if (attrs & FILE_ATTRIBUTE_DIRECTORY) return Error();
          return osError("не удалось прочитать", path, ERROR_DIRECTORY);
        }
        const std::string next = known_hosts_file::parentOf(up);
        if (next == up) break;
        up = next;
      }
      return Error();
    }
    return osError("не удалось прочитать", path, err);
  }
  return readAll(file.get(), path, content);
}

std::string parentOf(const std::string& path) {
  const size_t sep = path.find_last_of("\\/");
  if (sep == std::string::npos) return ".";
  if (sep == 0 || (sep == 2 && path[1] == ':')) return path.substr(0, sep + 1);
  return path.substr(0, sep);
}

Error makeFolders(const std::string& dir) {
  const DWORD attrs = GetFileAttributesW(widen(dir).c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES) {
    if (attrs & FILE_ATTRIBUTE_DIRECTORY) return Error();
    return osError("не удалось создать каталог", dir, ERROR_DIRECTORY);
  }
  const std::string parent = parentOf(dir);
  if (parent != dir && parent != ".") {
    if (Error err = makeFolders(parent)) return err;
  }
  if (!CreateDirectoryW(widen(dir).c_str(), nullptr)) {
    const DWORD err = GetLastError();
    if (err != ERROR_ALREADY_EXISTS) return osError("не удалось создать каталог", dir, err);
  }
  return Error();
}

Error followLinks(const std::string& path, std::string* target) {
  *target = path;
  const std::wstring wpath = widen(path);
  const DWORD attrs = GetFileAttributesW(wpath.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_REPARSE_POINT)) return Error();
  // Opening the link opens the file at its end; the system names that.
  Handle file(CreateFileW(wpath.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.ok()) {
    return osError("не удалось открыть файл, на который указывает ссылка", path, GetLastError());
  }
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetFinalPathNameByHandleW(file.get(), name.data(),
                                              static_cast<DWORD>(name.size()), 0);
    if (n == 0) {
      return osError("не удалось открыть файл, на который указывает ссылка", path,
                     GetLastError());
    }
    if (n < name.size()) {
      name.resize(n);
      break;
    }
    name.resize(n);
  }
  // The system names it as "\\?\C:\…" or "\\?\UNC\server\…".
  constexpr std::wstring_view kUnc = L"\\\\?\\UNC\\";
  constexpr std::wstring_view kLocal = L"\\\\?\\";
  if (name.starts_with(kUnc)) {
    name = L"\\\\" + name.substr(kUnc.size());
  } else if (name.starts_with(kLocal)) {
    name = name.substr(kLocal.size());
  }
  *target = narrow(name);
  return Error();
}

Lock::~Lock() {
  if (handle_ == -1) return;
  const HANDLE h = reinterpret_cast<HANDLE>(handle_);
  OVERLAPPED at{};
  UnlockFileEx(h, 0, 1, 0, &at);
  CloseHandle(h);
}

Error Lock::acquire(const std::string& path) {
  const HANDLE h = CreateFileW(widen(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    return osError("не удалось открыть файл блокировки", path, GetLastError());
  }
  handle_ = reinterpret_cast<std::intptr_t>(h);
  // The whole first byte range; waits while another writer holds it.
  OVERLAPPED at{};
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) {
    const DWORD err = GetLastError();
    CloseHandle(h);
    handle_ = -1;
    return osError("не удалось заблокировать", path, err);
  }
  return Error();
}

Error replaceFile(const std::string& path, std::string_view data) {
  static std::atomic<unsigned> counter{0};
  const std::string dir = parentOf(path);
  std::string tmp;
  HANDLE raw = INVALID_HANDLE_VALUE;
  DWORD lastErr = 0;
  for (int attempt = 0; attempt < 100 && raw == INVALID_HANDLE_VALUE; ++attempt) {
    tmp = path + ".tmp." + std::to_string(GetCurrentProcessId()) + "." +
          std::to_string(counter.fetch_add(1));
    raw = CreateFileW(widen(tmp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
    lastErr = GetLastError();
    if (raw == INVALID_HANDLE_VALUE && lastErr != ERROR_FILE_EXISTS) break;
  }
  if (raw == INVALID_HANDLE_VALUE) {
    return osError("не удалось создать временный файл в", dir, lastErr);
  }
  Handle file(raw);
  Error err = writeAll(file.get(), tmp, data);
  if (err.ok() && !FlushFileBuffers(file.get()))
    err = osError("не удалось записать на диск", tmp, GetLastError());
  if (!file.close() && err.ok()) err = osError("не удалось записать", tmp, GetLastError());
  if (err.ok()) err = moveOver(tmp, path);
  if (err) DeleteFileW(widen(tmp).c_str());
  return err;
}

}  // namespace known_hosts_file

}  // namespace torlen
