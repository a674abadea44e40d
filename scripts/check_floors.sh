#!/usr/bin/env bash
# Checks that no file of src/ includes from a floor above its own. The floors,
# lowest first: platform, core, db, texts, data, theme, widgets, screens, and
# main.cpp alone on top. A file may include from its own floor and below;
# every project include names its floor's folder ("db/database.h"). Below the
# UI library (theme and up) no file includes a Qt Widgets header, in either
# form (<QWidget>, <QtWidgets/QWidget>): Qt's root include folder would let
# the second compile in the core library.
#   check_floors.sh [QTWIDGETS_INCLUDE_DIR]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
floors=(platform core db texts data theme widgets screens)
first_ui=theme
widgets_dir=${1:-}
if [ -z "$widgets_dir" ]; then
  widgets_dir=$(find /usr/include -maxdepth 3 -type d -name QtWidgets -path '*qt6*' | head -n 1)
fi
[ -d "$widgets_dir" ] || { echo "floors: no Qt Widgets include folder found" >&2; exit 1; }

declare -A rank=()
for i in "${!floors[@]}"; do rank[${floors[i]}]=$i; done
top=${#floors[@]}
ui_rank=${rank[$first_ui]}

declare -A widget_header=()
# Qt Widgets' own headers; the few that only forward to Qt GUI's are left out.
while IFS= read -r name; do
  [ -e "$widgets_dir/../QtGui/$name" ] || widget_header[$name]=1
done < <(ls "$widgets_dir")

cd "$here/src"
faults=0
fault() {
  echo "$1: $2" >&2
  faults=$((faults + 1))
}
while IFS= read -r -d '' file; do
  dir=${file%%/*}
  if [ "$file" = main.cpp ]; then
    own=$top
  elif [ -n "${rank[$dir]:-}" ] && [ "$dir" != "$file" ]; then
    own=${rank[$dir]}
  else
    fault "$file" "lies outside every floor (only main.cpp sits at the root)"
    continue
  fi
  while IFS= read -r line; do
    if [[ $line =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^\"]+)\" ]]; then
      target=${BASH_REMATCH[1]}
      floor=${target%%/*}
      if [ "$floor" = "$target" ] || [ -z "${rank[$floor]:-}" ]; then
        fault "$file" "includes \"$target\", which names no floor"
      elif [ "${rank[$floor]}" -gt "$own" ]; then
        fault "$file" "includes \"$target\" from $floor, a floor above its own"
      fi
    elif [[ $line =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\<([^\>]+)\> ]]; then
      header=${BASH_REMATCH[1]}
      if [ "$own" -lt "$ui_rank" ] && { [[ $header == QtWidgets/* ]] || [ -n "${widget_header[$header]:-}" ]; }; then
        fault "$file" "includes <$header>, a Qt Widgets header, below the UI library"
      fi
    fi
  done <"$file"
done < <(find . -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.inc' \) -printf '%P\0' | sort -z)

if [ "$faults" -gt 0 ]; then
  echo "floors: $faults include(s) out of place" >&2
  exit 1
fi
echo "floors: every include of src/ comes from its own floor or below"
