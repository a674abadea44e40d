#!/usr/bin/env bash
# Compiles every translation unit of src/ for Windows with mingw-w64, syntax
# only, so that the code behind Q_OS_WIN meets a compiler on every test run.
# Nothing is linked or run: a missing Windows library, or a Windows call that
# compiles but behaves otherwise, is not caught here.
#   check_windows_syntax.sh BUILD_DIR   (a built tree: the moc output is read)
#
# Each unit keeps the build's own macros, project include folders and
# language standard (from compile_commands.json). The system include folders
# (Qt, pango, ...) are searched after mingw's own, so that the C library and
# the Windows headers are mingw's and only what it lacks comes from the Linux
# headers. Optimisation, code generation, warnings and sanitizers are dropped.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)
cxx=x86_64-w64-mingw32-g++-posix
for tool in "$cxx" jq; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "windows check: $tool is missing (scripts/setup.sh installs it)" >&2
    exit 1
  fi
done
commands="$build/compile_commands.json"
[ -f "$commands" ] || { echo "windows check: no $commands" >&2; exit 1; }
work="$build/windows-syntax"
rm -rf "$work"
mkdir -p "$work"

# One GCC response file per unit: each argument quoted, quotes and
# backslashes escaped.
quote() {
  local v=${1//\\/\\\\}
  printf '"%s"\n' "${v//\"/\\\"}"
}
declare -A seen=()
n=0
while IFS= read -r file && IFS= read -r command; do
  [ -z "${seen[$file]:-}" ] || continue
  seen[$file]=1
  # The build writes shell-quoted commands; xargs splits them the same way.
  mapfile -t args < <(printf '%s\n' "$command" | xargs printf '%s\n')
  front=() after=()
  for ((i = 1; i < ${#args[@]}; i++)); do
    a=${args[i]}
    case "$a" in
      -isystem | -I | -D | -U | -o) i=$((i + 1)); a="$a${args[i]}" ;;
    esac
    case "$a" in
      -isystem*) after+=("-idirafter${a#-isystem}") ;;
      -D* | -U* | -I* | -std=*) front+=("$a") ;;
    esac
  done
  # What the build finds in the compiler's own folders (OpenSSL, libzip, mpv,
  # libqrencode, cpp-httplib), after mingw's.
  after+=(-idirafter/usr/include -idirafter/usr/include/x86_64-linux-gnu)
  for a in -fsyntax-only -DUNICODE -D_UNICODE "${front[@]}" "${after[@]}" "$file"; do quote "$a"; done \
    >"$work/unit_$n.rsp"
  n=$((n + 1))
done < <(jq -r --arg src "$here/src/" \
  '.[] | select((.file | startswith($src)) and (.file | endswith(".cpp"))) | .file, .command' "$commands")
if [ "$n" = 0 ]; then
  echo "windows check: $commands names no unit under $here/src" >&2
  exit 1
fi

# Each unit leaves its messages beside its response file, and a .failed mark
# when it does not compile.
find "$work" -name 'unit_*.rsp' -print0 | xargs -0 -n 1 -P "$(nproc)" \
  sh -c '"$0" "@$1" >"$1.log" 2>&1 || : >"$1.failed"' "$cxx"
failed=$(find "$work" -name '*.failed' | sort)
if [ -n "$failed" ]; then
  for mark in $failed; do cat "${mark%.failed}.log"; done
  echo "windows check: $(echo "$failed" | wc -l) of $n units of src/ do not compile for Windows" >&2
  exit 1
fi
echo "windows check: all $n units of src/ compile for Windows"
