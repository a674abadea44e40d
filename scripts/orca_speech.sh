#!/usr/bin/env bash
# What Orca says: starts a private X server (Xvfb) with a window manager
# (openbox), a D-Bus session with the accessibility bus, Debian's Orca with a
# silent speech server and its debug log, and the built program with a
# private home folder; then presses the keys given, as a user at the keyboard
# would, and prints every "SPEECH OUTPUT" line of Orca's log in order, with
# the steps' marks between them.
#
# usage: scripts/orca_speech.sh BINARY STEP...
#   key:KEYS     xdotool key names, several with spaces: key:Tab  key:"shift+Tab Tab"  key:ctrl+Tab
#   type:TEXT    types TEXT
#   sleep:SECS   waits
#   mark:TEXT    prints "== TEXT" at this point of the output
#   activate:    gives the program's window the keyboard again (after a window of its own closed)
#   focus:NAME[|ROLE]  puts the focus on the first shown object whose name starts with NAME (a fixed
#                place to start from; everything measured is still pressed on the keyboard)
#   tree:        prints the window's accessibility tree at this point (shown objects; "*" marks the focus)
# environment:
#   LANG         en_US.UTF-8 or ko_KR.UTF-8 (the program and Orca follow it; C.UTF-8 unless set)
#   ORCA_HOME    the home folder to run in (kept, so that a second run finds the
#                first one's workspace); a fresh temporary one unless set
#   ORCA_START   seconds the window gets to open before the first step (10)
#   ORCA_PAUSE   seconds after each key or text step (1)
#   ORCA_EVENTS  1: also print the accessibility events Orca receives
#   ORCA_KEYS    1: also print Orca's echo of the keys pressed
#   TALVOREN_AUDIO_OUTPUT  the player's audio output (null unless set)
# Orca's whole debug log stays in ORCA_HOME/orca-debug.log, the program's output in ORCA_HOME/app.log.
# needs: xvfb, openbox, dbus, at-spi2-core, orca, xdotool (scripts/setup.sh installs them)
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
[ $# -ge 1 ] || { sed -n 2,22p "$0" | sed 's/^# \{0,1\}//'; exit 2; }
bin=$(readlink -f "$1"); shift
[ -x "$bin" ] || { echo "orca_speech: no program at $bin" >&2; exit 2; }
for tool in Xvfb openbox dbus-daemon xdotool /usr/bin/orca /usr/libexec/at-spi-bus-launcher; do
  command -v "$tool" >/dev/null 2>&1 || { echo "orca_speech: $tool is missing (run scripts/setup.sh)" >&2; exit 2; }
done
h=${ORCA_HOME:-$(mktemp -d)}
mkdir -p "$h/tmp" "$h/.config" "$h/.local/share" "$h/.cache" "$h/Documents" "$h/run"
chmod 700 "$h/run"
log="$h/orca-debug.log" marks="$h/orca-marks.txt"
: >"$log"; : >"$marks"
lang=${LANG:-C.UTF-8}

pids=()
cleanup() {
  for w in $(DISPLAY=$disp xdotool search --pid "${apid:-0}" 2>/dev/null); do DISPLAY=$disp xdotool windowclose "$w" 2>/dev/null; done
  for _ in $(seq 1 10); do kill -0 "${apid:-0}" 2>/dev/null || break; sleep 0.5; done
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null; done
  [ -n "${buspid:-}" ] && kill "$buspid" 2>/dev/null
  wait 2>/dev/null
}
trap cleanup EXIT

dfile=$(mktemp); exec 7>"$dfile"
Xvfb -displayfd 7 -screen 0 1440x900x24 -nolisten tcp >/dev/null 2>&1 & pids+=($!)
exec 7>&-
for _ in $(seq 1 50); do [ -s "$dfile" ] && break; sleep 0.1; done
disp=:$(head -n1 "$dfile"); rm -f "$dfile"
read -r bus buspid < <(dbus-daemon --session --fork --print-address=1 --print-pid=1 | tr '\n' ' ')

# One environment for every process of the session: nothing of the caller's
# home, bus or display leaks in.
run() {
  env -i PATH=/usr/bin:/bin HOME="$h" DISPLAY="$disp" XDG_CONFIG_HOME="$h/.config" XDG_DATA_HOME="$h/.local/share" \
    XDG_CACHE_HOME="$h/.cache" XDG_RUNTIME_DIR="$h/run" TMPDIR="$h/tmp" LANG="$lang" LANGUAGE= \
    DBUS_SESSION_BUS_ADDRESS="$bus" GSETTINGS_BACKEND=memory NO_AT_BRIDGE=0 "$@"
}
run /usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 & pids+=($!)
run openbox --sm-disable >/dev/null 2>&1 & pids+=($!)
sleep 1
run /usr/bin/python3 "$here/orca/run_orca.py" "$log" >"$h/orca.out" 2>&1 & pids+=($!)
for _ in $(seq 1 100); do grep -q "SPEECH OUTPUT" "$log" 2>/dev/null && break; sleep 0.1; done
# No sound device here: the player plays into mpv's null output.
run QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 TALVOREN_AUDIO_OUTPUT="${TALVOREN_AUDIO_OUTPUT:-null}" "$bin" >"$h/app.log" 2>&1 & apid=$!
sleep "${ORCA_START:-10}"

stamp() { date +%H:%M:%S.%6N; }
for step in "$@"; do
  kind=${step%%:*} arg=${step#*:}
  case $kind in
    key) DISPLAY=$disp xdotool key --delay 150 $arg; sleep "${ORCA_PAUSE:-1}" ;;
    type) DISPLAY=$disp xdotool type --delay 60 -- "$arg"; sleep "${ORCA_PAUSE:-1}" ;;
    sleep) sleep "$arg" ;;
    mark) printf '%s M %s\n' "$(stamp)" "$arg" >>"$marks" ;;
    activate)
      # The program's largest window: the main one.
      best="" size=0
      for w in $(DISPLAY=$disp xdotool search --onlyvisible --pid "$apid" 2>/dev/null); do
        eval "$(DISPLAY=$disp xdotool getwindowgeometry --shell "$w" 2>/dev/null)"
        if [ $((WIDTH * HEIGHT)) -gt "$size" ]; then best=$w size=$((WIDTH * HEIGHT)); fi
      done
      [ -n "$best" ] && DISPLAY=$disp xdotool windowactivate --sync "$best" 2>/dev/null
      sleep "${ORCA_PAUSE:-1}" ;;
    focus)
      run /usr/bin/python3 "$here/orca/focus.py" "$(basename "$bin")" "${arg%%|*}" "$([ "${arg#*|}" != "$arg" ] && echo "${arg#*|}")" >&2
      sleep "${ORCA_PAUSE:-1}" ;;
    tree)
      t=$(stamp)
      run /usr/bin/python3 "$here/orca/tree.py" "$(basename "$bin")" | sed "s/^/$t T /" >>"$marks" ;;
    *) echo "orca_speech: unknown step $step" >&2 ;;
  esac
done
sleep 1

# Orca's lines begin "HH:MM:SS.micro - "; the marks carry the same clock.
{
  cat "$marks"
  # Key and character echo ("tab ", "a") ends its text with "' {"; left out unless asked for.
  grep -a '^[0-9:.]* - SPEECH OUTPUT:' "$log" | { if [ "${ORCA_KEYS:-0}" = 1 ]; then cat; else grep -av "' {"; fi; } \
    | sed -E -e "s/^([0-9:.]+) - SPEECH OUTPUT: '/\1 S /" -e "s/' ?\{.*$//"
  if [ "${ORCA_EVENTS:-0}" = 1 ]; then
    grep -a -E "^[0-9:.]+ - (EVENT MANAGER: Ignoring|OBJECT EVENT|EVENT MANAGER: (object|window|focus))" "$log" \
      | sed -E 's/^([0-9:.]+) - (.*)$/\1 E \2/'
  fi
} | sort -s -k1,1 | while IFS= read -r line; do
  what=$(cut -d' ' -f2 <<<"$line") text=$(cut -d' ' -f3- <<<"$line")
  case $what in
    M) echo "== $text" ;;
    T) echo "   | $text" ;;
    S) echo "$text" ;;
    E) echo "   [$text]" ;;
  esac
done
echo "orca_speech: home $h, Orca's log $log" >&2
