# Liveness of processes and locks made of symbolic links, for the router's
# shell (BusyBox ash).  Included whole into the scripts that need it where
# they say "@include lock.sh"; defines functions and sets nothing else.
#
# A process is named by "PID:START": its number and its start time since
# boot (field 22 of /proc/PID/stat), so that a number the kernel has since
# given to another process is not taken for it.  A lock is a symbolic link
# whose target names its holder: "PID:START", or "PID:START:UNTIL" for a
# holder on a lease, which lapses once the seconds since boot reach UNTIL.
#
# Results come back in variables, named at each function.

# process_id PID: "PID:START" of the live process PID in $id.  A process
# that has ended but not been reaped (state Z or X) is not alive.
process_id() {
	id=
	case $1 in
	'' | 0* | *[!0-9]*) return 1 ;;
	esac
	p_line=
	{ read -r p_line <"/proc/$1/stat"; } 2>/dev/null
	# The fields after the name, which may hold blanks and parentheses.
	p_rest=${p_line##*) }
	[ "$p_rest" != "$p_line" ] || return 1
	case $p_rest in
	[ZX]*) return 1 ;;
	esac
	# shellcheck disable=SC2086 # the fields, split
	set -- $p_rest
	# The start time is the line's 22nd field, the 20th of these.
	[ $# -ge 20 ] || return 1
	shift 19
	id="${p_line%% *}:$1"
}

# session_of PID: the session PID belongs to, in $sid.
session_of() {
	sid=
	p_line=
	{ read -r p_line <"/proc/$1/stat"; } 2>/dev/null
	p_rest=${p_line##*) }
	[ "$p_rest" != "$p_line" ] || return 1
	# shellcheck disable=SC2086 # the fields, split
	set -- $p_rest
	sid=$4
	[ -n "$sid" ]
}

# seconds_up: whole seconds since boot, in $now.
seconds_up() {
	now=
	read -r now _ </proc/uptime
	now=${now%%.*}
}

# link_target LINK: the target of the symbolic link LINK, in $target ("" and
# failure when LINK is missing or no symbolic link).
link_target() {
	target=$(ls -l "$1" 2>/dev/null) || target=
	case $target in
	l*' -> '*) target=${target##* -> } ;;
	*)
		target=
		return 1
		;;
	esac
}

# lease_left HOLDER: the seconds left of HOLDER's lease in $left (0 when it
# has lapsed or is junk).  A lease is held on for as long as the file
# $LEASE_ACTIVITY (when set) keeps changing, every $LEASE_ACTIVITY_WINDOW
# seconds at least: a holder busy writing it is not cut off.
lease_left() {
	left=0
	l_until=${1##*:}
	case $l_until in
	'' | *[!0-9]*) return 0 ;;
	esac
	seconds_up
	[ "$now" -ge "$l_until" ] || left=$((l_until - now))
	[ "$left" = 0 ] && [ -n "${LEASE_ACTIVITY:-}" ] && [ -f "$LEASE_ACTIVITY" ] || return 0
	l_changed=$(date -r "$LEASE_ACTIVITY" +%s 2>/dev/null) || return 0
	l_wall=$(date +%s)
	l_age=$((l_wall - l_changed))
	[ "$l_age" -lt 0 ] || [ "$l_age" -ge "$LEASE_ACTIVITY_WINDOW" ] ||
		left=$((LEASE_ACTIVITY_WINDOW - l_age))
}

# holder_runs HOLDER: the process HOLDER names ("PID:START", any lease
# after it) still runs.
holder_runs() {
	h_pid=${1%%:*}
	h_rest=${1#*:}
	h_id="$h_pid:${h_rest%%:*}"
	[ "$h_rest" != "$1" ] && process_id "$h_pid" && [ "$id" = "$h_id" ]
}

# holder_live HOLDER: HOLDER's process runs and its lease, if it has one,
# has not lapsed.
holder_live() {
	holder_runs "$1" || return 1
	case $1 in
	*:*:*) ;;
	*) return 0 ;;
	esac
	lease_left "$1"
	[ "$left" -gt 0 ]
}

# end_holder HOLDER: when HOLDER's process still runs (its lease lapsed:
# its installer is gone, its link dropped), every process of its session is
# killed, and it is waited for; its number is left in $ended.
end_holder() {
	ended=
	holder_runs "$1" || return 0
	session_of "$h_pid" || return 0
	e_sid=$sid
	session_of $$ || sid=
	[ "$e_sid" != "$sid" ] || return 0
	for e_dir in /proc/[0-9]*; do
		session_of "${e_dir#/proc/}" && [ "$sid" = "$e_sid" ] && kill -9 "${e_dir#/proc/}" 2>/dev/null
	done
	ended=$h_pid
	for _ in 1 2 3 4 5 6 7 8 9 10; do
		holder_runs "$1" || return 0
		sleep 1
	done
}

# take_over LOCK HOLDER ME: LOCK, found naming HOLDER, which is not live,
# is made ME's.  One taker at a time for each stale holder: the guard
# LOCK.take-HOLDER, a link naming its taker, is made in one step by the one
# that goes on, so that no taker can replace a link that another one has
# just made (it checks again, under the guard, that LOCK still names
# HOLDER).  Fails when another taker holds the guard or LOCK changed
# meanwhile.
take_over() {
	case $2 in
	'' | *[!0-9:]*) t_guard="$1.take-junk" ;;
	*) t_guard="$1.take-$2" ;;
	esac
	if ! ln -s "$3" "$t_guard" 2>/dev/null; then
		# A guard left by a taker that was killed halfway goes with it.
		link_target "$t_guard" && ! holder_runs "$target" && rm -f "$t_guard"
		return 1
	fi
	end_holder "$2"
	link_target "$1"
	if [ "$target" = "$2" ] && [ -d "$1" ]; then
		# mv onto a link to a folder would move into the folder: that link
		# goes, and the first taker to make a new one holds the lock.
		rm -f "$1" && ln -s "$3" "$1" 2>/dev/null && return 0
	elif [ "$target" = "$2" ] && ln -s "$3" "$1.new.$$" 2>/dev/null; then
		mv -f "$1.new.$$" "$1" && return 0
		rm -f "$1.new.$$"
	fi
	rm -f "$t_guard"
	return 1
}

# lock_take LOCK ME: takes LOCK for ME.  0: taken (the guards of earlier
# take-overs cleared); 1: a live holder keeps it (in $holder); 2: it cannot
# be taken (why in $why: a folder in its place, or no link can be made).
# $ended names a holder whose session was ended to take it.
lock_take() {
	# shellcheck disable=SC2034 # a result for the caller
	ended=
	why=
	for _ in 1 2 3 4 5 6 7 8 9 10; do
		# ln onto a folder, or a link to one, would make the link inside it.
		if [ -d "$1" ]; then
			if [ ! -L "$1" ]; then
				why="a folder: $1"
				return 2
			fi
		elif ln -s "$2" "$1" 2>/dev/null; then
			rm -f "$1".take-*
			return 0
		fi
		if [ ! -e "$1" ] && [ ! -L "$1" ]; then
			# Gone meanwhile, or no link can be made here at all.
			if why=$(ln -s "$2" "$1" 2>&1); then
				rm -f "$1".take-*
				return 0
			fi
			why=${why:-"no link can be made at $1"}
			return 2
		fi
		link_target "$1"
		holder=$target
		if [ -n "$holder" ] && holder_live "$holder"; then
			return 1
		fi
		if take_over "$1" "$holder" "$2"; then
			rm -f "$1".take-*
			return 0
		fi
		sleep 1
	done
	why="taken by others ten times over: $1"
	return 2
}

# lock_renew LOCK HOLDER SECONDS: LOCK, when it still names HOLDER
# ("PID:START", any lease after it), named again with a lease of SECONDS
# from now.
lock_renew() {
	link_target "$1" || return 1
	case $target in
	"$2" | "$2":*) ;;
	*) return 1 ;;
	esac
	seconds_up
	ln -s "$2:$((now + $3))" "$1.new.$$" 2>/dev/null && mv -f "$1.new.$$" "$1"
}

# lock_release LOCK HOLDER: removes LOCK when it names HOLDER ("PID:START",
# any lease after it).
lock_release() {
	link_target "$1" || return 0
	case $target in
	"$2" | "$2":*) rm -f "$1" ;;
	esac
	return 0
}

# is_service PID: PID is a live process of the service.  The kernel names a
# process after the file it executed, cut to 15 characters (all of NAME):
# the name holds also when an emulator runs the file.
is_service() {
	case $1 in
	'' | 0* | *[!0-9]*) return 1 ;;
	esac
	p_line=
	{ read -r p_line <"/proc/$1/stat"; } 2>/dev/null
	case $p_line in
	"$1 ($NAME) "[!ZX]*) return 0 ;;
	esac
	return 1
}

# instances: the numbers of every live process of the service, in $found.
instances() {
	found=
	for i_dir in /proc/[0-9]*; do
		is_service "${i_dir#/proc/}" && found="$found ${i_dir#/proc/}"
	done
	found=${found# }
}
