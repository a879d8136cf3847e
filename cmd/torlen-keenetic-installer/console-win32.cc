// Windows console: UTF-8 output through WriteFile, the wide command line
// and prompts read as wide characters, both converted to UTF-8, echo
// control with SetConsoleMode, Ctrl-C through SetConsoleCtrlHandler, and
// the pause before a console window that belongs to this process alone
// closes.
//
// Why not the C runtime: its printf converts through the console's ANSI
// code page and garbles every Cyrillic letter, and a byte-wise read of a
// console gives the input code page's rendering of what was typed, where
// letters outside it are lost.  So bytes go out with WriteFile after the
// output code page is set to UTF-8, and console input comes in through
// ReadConsoleW and is converted to UTF-8 here.
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "cmd/torlen-keenetic-installer/console.h"
#include "util/wintext.h"

namespace torlen::console {
namespace {

// The console as it was before the installer changed it, put back at exit
// and by the interrupt reaction.  g_echoHandle is null while no EchoOff
// guard has changed a console; g_echoSaved is written before it is set.
std::atomic<HANDLE> g_echoHandle{nullptr};
DWORD g_echoSaved = 0;
UINT g_savedOutputCp = 0;            // 0: the code page was not changed
DWORD g_savedOutMode[2] = {0, 0};    // standard output, standard error
bool g_outModeChanged[2] = {false, false};
bool g_pauseAtExit = false;
std::atomic<bool> g_interrupted{false};

HANDLE handleOf(int fd) {
  switch (fd) {
    case kStdin: return GetStdHandle(STD_INPUT_HANDLE);
    case kStdout: return GetStdHandle(STD_OUTPUT_HANDLE);
    case kStderr: return GetStdHandle(STD_ERROR_HANDLE);
    default: return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  }
}

bool isConsole(HANDLE h) {
  DWORD mode;
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) != 0;
}

void writeHandle(HANDLE h, std::string_view text) {
  while (!text.empty()) {
    DWORD n = 0;
    const DWORD chunk =
        text.size() > (1u << 20) ? (1u << 20) : static_cast<DWORD>(text.size());
    if (!WriteFile(h, text.data(), chunk, &n, nullptr) || n == 0) return;
    text.remove_prefix(n);
  }
}

// Puts back what the installer changed on the console.  Safe to call more
// than once and from the interrupt reaction's thread.
void restoreConsole() {
  if (HANDLE h = g_echoHandle.exchange(nullptr)) SetConsoleMode(h, g_echoSaved);
  const DWORD ids[2] = {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (int i = 0; i < 2; ++i) {
    if (g_outModeChanged[i]) SetConsoleMode(GetStdHandle(ids[i]), g_savedOutMode[i]);
  }
  if (g_savedOutputCp != 0) SetConsoleOutputCP(g_savedOutputCp);
}

// Reads one line of the console as UTF-8 into `line` (with its line feed,
// if one came); false at the end of input (Ctrl-Z at the start of a line)
// or on a read error.
bool readConsoleLine(HANDLE h, std::string& line) {
  wchar_t buf[512];
  std::wstring wide;
  for (;;) {
    DWORD n = 0;
    if (!ReadConsoleW(h, buf, static_cast<DWORD>(std::size(buf)), &n, nullptr)) {
      if (GetLastError() != ERROR_OPERATION_ABORTED) return false;
      n = 0;
    }
    if (n == 0) {
      // Ctrl-C cuts a read short (as an empty read or an aborted one); the
      // interrupt reaction is on its way.
      Sleep(100);
      if (g_interrupted.load()) Sleep(INFINITE);
      continue;
    }
    // A line longer than the buffer arrives in parts, converted together
    // so that no letter is cut in two.
    wide.append(buf, n);
    if (wide.back() == L'\n' || wide.back() == L'\r') break;
  }
  if (wide[0] == 0x1A) return false;  // Ctrl-Z, the console's end of input
  // The console ends a line with "\r\n" (or "\r" without line input).
  if (wide.back() == L'\r') wide.back() = L'\n';
  if (wide.size() >= 2 && wide[wide.size() - 2] == L'\r' && wide.back() == L'\n') {
    wide.erase(wide.size() - 2, 1);
  }
  line = narrow(wide);
  return true;
}

// Bytes of the last console line not yet handed out by readByte.  The
// console gives whole lines; readByte hands them out a byte at a time.
std::string g_pending;
size_t g_pendingAt = 0;
bool g_consoleEnded = false;

// When the console window was opened for this process alone (started from
// Explorer), it closes as soon as the process ends, taking the last lines
// with it: keep it until the operator has read them.
void pauseBeforeClosing() {
  if (!g_pauseAtExit) return;
  g_pauseAtExit = false;
  writeHandle(GetStdHandle(STD_OUTPUT_HANDLE), "Нажмите Enter, чтобы закрыть окно…");
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  std::string line;
  while (isConsole(in) && readConsoleLine(in, line) && (line.empty() || line.back() != '\n')) {
  }
}

// A standard handle that is missing would leave the operator's lines
// nowhere, and a C runtime descriptor 0-2 that is closed would be the next
// one handed out: both are pointed at the null device.
void openMissingStandardStreams() {
  const DWORD ids[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (int fd : {kStdin, kStdout, kStderr}) {
    HANDLE h = GetStdHandle(ids[fd]);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) {
      h = CreateFileW(L"NUL", fd == kStdin ? GENERIC_READ : GENERIC_WRITE,
                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
      if (h != INVALID_HANDLE_VALUE) SetStdHandle(ids[fd], h);
    }
    if (_get_osfhandle(fd) == -1 || _get_osfhandle(fd) == -2) {
      const int n = _open("NUL", fd == kStdin ? _O_RDONLY : _O_WRONLY);
      if (n >= 0 && n != fd) {
        _dup2(n, fd);
        _close(n);
      }
    }
  }
}

BOOL WINAPI onCtrl(DWORD event) {
  int status;
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      status = 130;  // as a shell reports SIGINT
      break;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      status = 143;  // as a shell reports SIGTERM
      break;
    default:
      return FALSE;
  }
  g_interrupted.store(true);
  if (HANDLE h = g_echoHandle.exchange(nullptr)) SetConsoleMode(h, g_echoSaved);
  writeHandle(GetStdHandle(STD_OUTPUT_HANDLE), "\n");
  restoreConsole();
  // At once, without running exit handlers on this thread while the main
  // thread is anywhere: the system closes what is still open, the SSH
  // socket among them.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
  return TRUE;
}

}  // namespace

bool isTerminal(int fd) { return isConsole(handleOf(fd)); }
bool stderrIsTerminal() { return isTerminal(kStderr); }

void writeAll(int fd, std::string_view text) { writeHandle(handleOf(fd), text); }

bool readByte(int fd, char& c) {
  HANDLE h = handleOf(fd);
  if (isConsole(h)) {
    if (g_pendingAt == g_pending.size()) {
      if (g_consoleEnded) return false;
      g_pending.clear();
      g_pendingAt = 0;
      if (!readConsoleLine(h, g_pending)) {
        g_consoleEnded = true;
        return false;
      }
      if (g_pending.empty()) return readByte(fd, c);
    }
    c = g_pending[g_pendingAt++];
    return true;
  }
  DWORD n = 0;
  return ReadFile(h, &c, 1, &n, nullptr) && n == 1;
}

// readConsoleLine joins the parts of a long line; Wine's console keeps a
// line of any length (tests/wine/install_prompts.sh pastes 5,000 bytes).
size_t lineLimit(int) { return 0; }

EchoOff::EchoOff(int fd) : fd_(fd) {
  HANDLE h = handleOf(fd);
  DWORD mode;
  if (h == nullptr || h == INVALID_HANDLE_VALUE || !GetConsoleMode(h, &mode)) return;
  g_echoSaved = mode;
  g_echoHandle.store(h);
  // A line at a time, Ctrl-C still works.
  const DWORD quiet = (mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT |
                      ENABLE_PROCESSED_INPUT;
  if (!SetConsoleMode(h, quiet)) {
    g_echoHandle.store(nullptr);
    return;
  }
  active_ = true;
}

EchoOff::~EchoOff() {
  if (!active_) return;
  if (HANDLE h = g_echoHandle.exchange(nullptr)) SetConsoleMode(h, g_echoSaved);
}

void start() {
  openMissingStandardStreams();
  // Bytes written through the C runtime's streams go out unchanged too:
  // in its default text mode it would turn every line feed into CR LF.
  for (int fd : {kStdin, kStdout, kStderr}) _setmode(fd, _O_BINARY);
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  if (isConsole(out) || isConsole(err)) {
    g_savedOutputCp = GetConsoleOutputCP();
    if (!SetConsoleOutputCP(CP_UTF8)) g_savedOutputCp = 0;
  }
  // The upload progress line redraws itself with "\r\033[K".
  const HANDLE outs[2] = {out, err};
  for (int i = 0; i < 2; ++i) {
    DWORD mode;
    if (!isConsole(outs[i]) || (i == 1 && outs[1] == outs[0])) continue;
    GetConsoleMode(outs[i], &mode);
    if (SetConsoleMode(outs[i], mode | ENABLE_PROCESSED_OUTPUT |
                                    ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
      g_savedOutMode[i] = mode;
      g_outModeChanged[i] = true;
    }
  }
  // Alone on a console of its own, with both ends on it: started by a
  // double click.  Redirected input or output never waits.
  DWORD ids[2];
  g_pauseAtExit = isConsole(in) && isConsole(out) && GetConsoleProcessList(ids, 2) == 1;
  SetConsoleCtrlHandler(onCtrl, TRUE);
}

std::vector<std::string> arguments(int argc, char** argv) {
  // argv holds the ANSI code page's rendering of the command line, where a
  // Cyrillic password or link is already lost; the wide command line,
  // split by the system's own rules, holds it intact.
  int n = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &n);
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> args;
  for (int i = 0; i < n; ++i) args.push_back(narrow(std::wstring_view(wide[i])));
  LocalFree(wide);
  return args;
}

// The command line that other programs read (Task Manager, WMI) is the
// process's own copy, which GetCommandLineW returns; main's argv is made
// from it.  Neither is changed: see console.h.
void hideArgument(char**, int, size_t) {}

void finish(int status) {
  pauseBeforeClosing();
  restoreConsole();
  std::exit(status);
}

}  // namespace torlen::console
