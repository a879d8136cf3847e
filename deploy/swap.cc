#include "deploy/swap.h"

#include "router/layout.h"
#include "remote/shell.h"
#include "util/text.h"

namespace torlen {
namespace {

// The shell functions the lock needs, defined in the installer's shell:
//   torlen_id PID      "PID:START" of a live process (START: its start
//                      time since boot, field 22 of /proc/PID/stat, after
//                      a name that may hold blanks), so that a number
//                      given to another process since is not taken for it;
//   torlen_alive ID    the process ID names still runs;
//   torlen_target LINK the target of a symbolic link.
constexpr std::string_view kLockFunctions =
    "torlen_id() { l=; case $1 in ''|0*|*[!0-9]*) return 1;; esac; "
    "{ read -r l <\"/proc/$1/stat\"; } 2>/dev/null; [ -n \"$l\" ] || return 1; "
    "set -- ${l##*) }; [ $# -ge 20 ] || return 1; shift 19; echo \"${l%% *}:$1\"; }; "
    "torlen_alive() { [ -n \"$1\" ] && [ \"$(torlen_id \"${1%%:*}\")\" = \"$1\" ]; }; "
    "torlen_target() { t=$(ls -l \"$1\" 2>/dev/null) && echo \"${t##*-> }\"; }; ";

// The script's lines that name the files; the rest refers to these.
std::string swapVariables() {
  return concat({"PATH=/opt/sbin:/opt/bin:/usr/sbin:/usr/bin:/sbin:/bin\n"
                 "NAME=", kServiceName, "\n"
                 "BIN=", kExecutablePath, "\n"
                 "INIT=", kInitScriptPath, "\n"
                 "NEW_BIN=", kStagedExecutablePath, "\n"
                 "NEW_INIT=", kStagedInitScriptPath, "\n"
                 "OLD_BIN=", kPreviousExecutablePath, "\n"
                 "OLD_INIT=", kPreviousInitScriptPath, "\n"
                 "LOG=", kLogPath, "\n"
                 "MARK=", kSwapMarkPath, "\n"});
}

constexpr std::string_view kSwapBody = R"sh(mode=$1

# While this runs, it holds the installation lock beside the installer's
# shell, which a dropped session ends.
line=
read -r line <"/proc/$$/stat"
set -- ${line##*) }
shift 19
ln -sf "$$:$1" "$MARK"
trap 'rm -f "$MARK"' EXIT

# said WORD TEXT: each line of TEXT after WORD.
said() {
	printf '%s\n' "$2" | while IFS= read -r l; do [ -z "$l" ] || echo "$1 $l"; done
}

# stop_service: the installed service stopped by its own init script, then
# whatever copy is left by SIGKILL.
stop_service() {
	[ ! -x "$INIT" ] || said STOP "$("$INIT" stop 2>&1 </dev/null)"
	for _ in 1 2 3 4 5 6; do
		P=$(pidof "$NAME" 2>/dev/null)
		[ -n "$P" ] || return 0
		kill -9 $P 2>/dev/null
		sleep 1
	done
	return 1
}

# start_service WORD: the service started by its init script, whose words
# follow WORD; true when it says the service runs.
start_service() {
	out=$("$INIT" start 2>&1 </dev/null)
	said "$1" "$out"
	printf '%s\n' "$out" | grep -qx -e "$NAME started" -e "$NAME already running"
}

# moved FROM TO: a rename; mv's words after MOVE when it fails.
moved() {
	out=$(mv -f "$1" "$2" 2>&1) && return 0
	said MOVE "$out"
	return 1
}

# back: the kept previous files in place again, and started.
back() {
	if [ ! -f "$OLD_BIN" ]; then
		echo "END none"
		return
	fi
	stop_service
	if ! moved "$OLD_BIN" "$BIN"; then
		echo "END back-failed"
		return
	fi
	[ ! -f "$OLD_INIT" ] || moved "$OLD_INIT" "$INIT"
	if start_service BACK; then echo "END back"; else echo "END back-failed"; fi
}

# recover: after a failed rename or start, what ran before runs again.
recover() {
	if [ -f "$OLD_BIN" ]; then
		back
	elif [ -n "$existed" ]; then
		if start_service BACK; then echo "END back"; else echo "END back-failed"; fi
	else
		echo "END failed"
	fi
}

swap() {
	# mv onto a folder would move into it.
	for f in "$BIN" "$INIT" "$OLD_BIN" "$OLD_INIT"; do
		if [ -d "$f" ] && [ ! -L "$f" ]; then
			echo "END blocked $f"
			return
		fi
	done
	existed=
	[ ! -f "$BIN" ] || existed=1
	if ! stop_service; then
		echo "END stop-failed"
		return
	fi
	rm -f "$OLD_BIN" "$OLD_INIT"
	if [ -n "$existed" ]; then
		moved "$BIN" "$OLD_BIN" || { recover; return; }
		echo KEPT
	fi
	if [ -f "$INIT" ] && ! moved "$INIT" "$OLD_INIT"; then recover; return; fi
	if ! moved "$NEW_BIN" "$BIN" || ! moved "$NEW_INIT" "$INIT"; then recover; return; fi
	if start_service START; then
		echo "END started"
		return
	fi
	tail -n 5 "$LOG" 2>/dev/null | while IFS= read -r l; do echo "LOG $l"; done
	recover
}

case "$mode" in
	swap) swap ;;
	back) back ;;
	*) echo "END usage" ;;
esac
)sh";

// The most the installer's shell waits for the swap script, in seconds:
// its stops may take 15 s each, its starts a second each, and the init
// script waits for a start or stop of another caller to finish.
constexpr std::string_view kSwapWaitSeconds = "60";

const struct {
  std::string_view word;
  SwapEnd end;
} kEnds[] = {
    {"started", SwapEnd::kStarted},       {"failed", SwapEnd::kFailed},
    {"back", SwapEnd::kBack},             {"back-failed", SwapEnd::kBackFailed},
    {"none", SwapEnd::kNone},             {"stop-failed", SwapEnd::kStopFailed},
    {"blocked", SwapEnd::kBlocked},
};

}  // namespace

std::string lockCommand() {
  const std::string lock(kInstallLockPath), mark(kSwapMarkPath);
  std::string leftovers;
  for (std::string_view p : {kStagedExecutablePath, kStagedInitScriptPath,
                             kPreviousExecutablePath, kPreviousInitScriptPath,
                             kSwapScriptPath, kSwapLogPath, kSwapPidPath, kSwapMarkPath}) {
    leftovers += concat({" ", p});
  }
  for (std::string_view d : kBodyDirs) leftovers += concat({" ", d, "/", kBodyName});
  // The lock is a symbolic link created in one step (ln -s fails when the
  // name exists); its target names the holder.  A holder that has gone
  // keeps nothing: its link is removed, if it still names the same holder,
  // and taken afresh.  A folder in its place would take the link inside it.
  return concat({
      kLockFunctions, "TORLEN_ME=$(torlen_id $$) || TORLEN_ME=$$:0; r=; n=0; ",
      "while [ -z \"$r\" ]; do ",
      "if [ -d ", lock, " ] && [ ! -L ", lock, " ]; then echo \"a folder: ", lock, "\"; r=no; ",
      "elif torlen_alive \"$(torlen_target ", mark, ")\"; then r=held; ",
      "elif ln -s \"$TORLEN_ME\" ", lock, " 2>/dev/null; then r=ok; ",
      "else h=$(torlen_target ", lock, "); ",
      "if torlen_alive \"$h\"; then r=held; ",
      "elif [ $n -ge 3 ]; then ln -s \"$TORLEN_ME\" ", lock, "; r=no; ",
      "else n=$((n + 1)); [ \"$(torlen_target ", lock, ")\" != \"$h\" ] || rm -f ", lock,
      "; fi; fi; done; ",
      // What a cut run left: an installed file missing with its previous
      // one kept (a swap cut between its renames) comes back first.
      "if [ $r = ok ]; then { ",
      "[ -e ", kExecutablePath, " ] || [ ! -f ", kPreviousExecutablePath, " ] || mv -f ",
      kPreviousExecutablePath, " ", kExecutablePath, "; ",
      "[ -e ", kInitScriptPath, " ] || [ ! -f ", kPreviousInitScriptPath, " ] || mv -f ",
      kPreviousInitScriptPath, " ", kInitScriptPath, "; ",
      "rm -f", leftovers, "; } 2>/dev/null; echo LOCK_OK; ",
      "elif [ $r = held ]; then echo LOCK_HELD; fi"});
}

Error lockInstallation(Shell& sh) {
  CommandResult r = sh.run(lockCommand());
  if (r.err) return Error::Wrap("блокировка установки", r.err);
  if (hasLine(r.out, "LOCK_OK")) return Error();
  if (hasLine(r.out, "LOCK_HELD")) {
    return Error::New(Error::Kind::kRefused,
                      "на роутере уже идёт другая установка — дождитесь её конца и "
                      "запустите установщик снова");
  }
  return Error::New(Error::Kind::kBadAnswer,
                    concat({"блокировка установки: роутер ответил «",
                            routerText(trimSpace(r.out)), "»"}));
}

Error unlockInstallation(Shell& sh) {
  const std::string lock(kInstallLockPath), mark(kSwapMarkPath);
  // What a failed run staged goes with it, unless a swap script still runs
  // (one the installer stopped waiting for), which holds the lock itself.
  return sh
      .run(concat({"if ! torlen_alive \"$(torlen_target ", mark, ")\"; then rm -f ",
                   kStagedExecutablePath, " ", kStagedInitScriptPath, " ", kSwapScriptPath, " ",
                   kSwapLogPath, " ", kSwapPidPath, "; fi 2>/dev/null; [ -z \"$TORLEN_ME\" ] || ",
                   "[ \"$(torlen_target ", lock, ")\" != \"$TORLEN_ME\" ] || rm -f ", lock}))
      .err;
}

std::string swapScript() { return concat({"#!/bin/sh\n", swapVariables(), "\n", kSwapBody}); }

std::string swapCommand(std::string_view mode) {
  const std::string log(kSwapLogPath), pid(kSwapPidPath);
  // start-stop-daemon -b gives the script a session of its own, without the
  // terminal: the hang-up of a dropped session does not reach it.  The
  // options are those the environment check tried.
  return concat({"rm -f ", log, " ", pid, "; start-stop-daemon -S -b -m -p ", pid,
                 " -x /bin/sh -O ", log, " -- ", kSwapScriptPath, " ", mode,
                 "; i=0; until grep -q '^END' ", log, " 2>/dev/null; do [ $i -lt ",
                 kSwapWaitSeconds, " ] || break; ",
                 // Once the script has had time to record its number: gone
                 // without an end means it died.
                 "[ $i -lt 2 ] || kill -0 \"$(cat ", pid, " 2>/dev/null)\" 2>/dev/null || break; ",
                 "sleep 1; i=$((i + 1)); done; cat ", log, " 2>/dev/null"});
}

SwapReport parseSwapReport(std::string_view answer) {
  SwapReport report;
  for (std::string_view line : terminalLines(answer)) {
    const size_t blank = line.find(' ');
    const std::string_view word = line.substr(0, blank);
    const std::string_view rest = blank == std::string_view::npos ? "" : line.substr(blank + 1);
    if (word == "KEPT") report.kept = true;
    if (word == "END") {
      const std::string_view how = rest.substr(0, rest.find(' '));
      report.end = SwapEnd::kUnfinished;
      report.detail = std::string(rest);
      for (const auto& e : kEnds) {
        if (e.word != how) continue;
        report.end = e.end;
        const size_t b = rest.find(' ');
        report.detail = b == std::string_view::npos ? "" : std::string(rest.substr(b + 1));
      }
      break;
    }
    std::vector<std::string>* to = word == "START" ? &report.start
                                   : word == "BACK" ? &report.back
                                   : word == "STOP" ? &report.stop
                                   : word == "MOVE" ? &report.move
                                   : word == "LOG"  ? &report.log
                                                    : nullptr;
    if (to) to->emplace_back(rest);
  }
  return report;
}

Error runSwap(Shell& sh, std::string_view mode, SwapReport* report) {
  // The script may take longer than an ordinary command.
  CommandResult r = sh.run(swapCommand(mode), Trace::kPlain, Shell::Wait::kLong);
  if (r.err) return r.err;
  *report = parseSwapReport(r.out);
  if (report->end == SwapEnd::kUnfinished && report->detail.empty()) {
    report->detail = std::string(trimSpace(r.out));
  }
  return Error();
}

std::string commitCommand() {
  return concat({"rm -f ", kPreviousExecutablePath, " ", kPreviousInitScriptPath, " ",
                 kSwapScriptPath, " ", kSwapLogPath, " ", kSwapPidPath});
}

}  // namespace torlen
