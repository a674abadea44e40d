#!/usr/bin/env bash
# Installs everything the build, the tests and the program need, and builds the
# static SQLCipher library. Safe to run again: finished steps are skipped.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
deps="$here/.deps"
SQLCIPHER_VERSION=4.6.1
# The build's stamp: the version and a tag of the compile flags below, so that
# a change of flags rebuilds the library. "perm0600": SQLite creates the
# database and its "-wal" and "-shm" files owner-only.
SQLCIPHER_STAMP="$SQLCIPHER_VERSION+perm0600"

packages=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev
  libssl-dev libzip-dev libmpv-dev libqrencode-dev
  libpango1.0-dev libcairo2-dev libcpp-httplib-dev
  fonts-nanum fonts-noto-core fonts-noto-cjk fonts-noto-color-emoji fonts-symbola fonts-hanazono
  fonttools python3-fonttools
  python3-openpyxl python3-docx libgtest-dev libgmock-dev libbenchmark-dev
  poppler-utils qpdf xvfb xauth tcl dpkg-dev unzip
  zbar-tools curl tzdata
  libxml2-utils libreoffice-writer-nogui libreoffice-calc-nogui
  qt6-translations-l10n
  g++-mingw-w64-x86-64-posix jq
  orca openbox at-spi2-core dbus-x11 xdotool python3-pyatspi locales
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi

# The two languages the program speaks, for Orca runs under either (the
# window follows the system's language).
for loc in en_US ko_KR; do
  if ! locale -a 2>/dev/null | grep -qix "$loc.utf-\?8"; then
    sed -i "s/^# *\($loc.UTF-8 UTF-8\)/\1/" /etc/locale.gen
    grep -qx "$loc.UTF-8 UTF-8" /etc/locale.gen || echo "$loc.UTF-8 UTF-8" >> /etc/locale.gen
    need_locales=1
  fi
done
if [ -n "${need_locales:-}" ]; then locale-gen; fi

# SQLCipher 4 from Debian's source package of the newer suite, fetched through
# a private apt state so that the system's own sources stay as they are.
lib="$deps/sqlcipher/lib/libsqlcipher.a"
if [ ! -f "$lib" ] || [ "$(cat "$deps/sqlcipher/VERSION" 2>/dev/null)" != "$SQLCIPHER_STAMP" ]; then
  echo "setup: building SQLCipher $SQLCIPHER_STAMP"
  work="$deps/sqlcipher-src"
  rm -rf "$work"
  mkdir -p "$work/apt/lists/partial" "$work/apt/cache/archives/partial" "$work/etc"
  uri=""
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    uri=$(awk '/^URIs:/{print $2; exit}' /etc/apt/sources.list.d/debian.sources)
  fi
  if [ -z "$uri" ] && [ -f /etc/apt/sources.list ]; then
    uri=$(awk '$1=="deb"{for(i=2;i<=NF;i++) if ($i ~ /^[a-z]+:\/\//) {print $i; exit}}' /etc/apt/sources.list)
  fi
  [ -n "$uri" ] || { echo "setup: no Debian mirror found in the apt sources" >&2; exit 1; }
  echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $uri trixie main" > "$work/etc/sources.list"
  aptopts=(-o "Dir::Etc::sourcelist=$work/etc/sources.list" -o "Dir::Etc::sourceparts=/nonexistent"
           -o "Dir::State::Lists=$work/apt/lists" -o "Dir::Cache=$work/apt/cache"
           -o "APT::Sandbox::User=root")
  apt-get "${aptopts[@]}" update
  (cd "$work" && apt-get "${aptopts[@]}" source --download-only "sqlcipher=$SQLCIPHER_VERSION-2" \
      || apt-get "${aptopts[@]}" source --download-only sqlcipher)
  tarball=$(ls "$work"/sqlcipher_"$SQLCIPHER_VERSION".orig.tar.* | head -n 1)
  tar -xf "$tarball" -C "$work"
  src="$work/sqlcipher-$SQLCIPHER_VERSION"
  (cd "$src" && ./configure --enable-tempstore=yes \
      CFLAGS="-DSQLITE_HAS_CODEC -DSQLCIPHER_CRYPTO_OPENSSL" LDFLAGS="-lcrypto" >/dev/null \
   && make sqlite3.c >/dev/null)
  gcc -O2 -fPIC -c "$src/sqlite3.c" -o "$work/sqlite3.o" \
      -DSQLITE_HAS_CODEC -DSQLCIPHER_CRYPTO_OPENSSL -DSQLITE_TEMP_STORE=2 \
      -DSQLITE_THREADSAFE=1 -DSQLITE_OMIT_LOAD_EXTENSION -DNDEBUG \
      -DSQLITE_DEFAULT_FILE_PERMISSIONS=0600
  # The old library stays in place until the new one is complete.
  stage="$work/stage"
  mkdir -p "$stage/lib" "$stage/include"
  ar rcs "$stage/lib/libsqlcipher.a" "$work/sqlite3.o"
  cp "$src/sqlite3.h" "$stage/include/sqlite3.h"
  echo "$SQLCIPHER_STAMP" > "$stage/VERSION"
  rm -rf "$deps/sqlcipher"
  mv "$stage" "$deps/sqlcipher"
  rm -rf "$work"
fi
# The Pretendard faces the theme names, from the npm registry's package of
# the same name; the tarball's checksum is fixed here so that a changed
# package fails the setup instead of changing the program's look.
PRETENDARD_VERSION=1.3.9
PRETENDARD_SHA256=0ffc240cee83be02520fb4ac1b2a0a51052b9d13506ade0ba90c591dbbb3bd53
fonts="$deps/pretendard"
pretendard_files=(LICENSE.txt Pretendard-Regular.otf Pretendard-Medium.otf Pretendard-SemiBold.otf Pretendard-Bold.otf)
pretendard_ready() {
  [ "$(cat "$fonts/VERSION" 2>/dev/null)" = "$PRETENDARD_VERSION" ] || return 1
  for f in "${pretendard_files[@]}"; do [ -s "$fonts/$f" ] || return 1; done
}
if ! pretendard_ready; then
  echo "setup: fetching Pretendard $PRETENDARD_VERSION"
  if ! command -v npm >/dev/null 2>&1; then
    apt-get update
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends npm
  fi
  work="$deps/pretendard-src"
  rm -rf "$work"
  mkdir -p "$work"
  (cd "$work" && npm pack --silent "pretendard@$PRETENDARD_VERSION" >/dev/null)
  tarball="$work/pretendard-$PRETENDARD_VERSION.tgz"
  [ -f "$tarball" ] || { echo "setup: npm pack left no $tarball" >&2; exit 1; }
  actual=$(sha256sum "$tarball" | cut -d' ' -f1)
  if [ "$actual" != "$PRETENDARD_SHA256" ]; then
    echo "setup: pretendard-$PRETENDARD_VERSION.tgz has the wrong checksum" >&2
    echo "setup:   expected sha256 $PRETENDARD_SHA256" >&2
    echo "setup:   got      sha256 $actual" >&2
    rm -rf "$work"
    exit 1
  fi
  tar -xzf "$tarball" -C "$work" package/dist/LICENSE.txt \
      "package/dist/public/static/Pretendard-Regular.otf" "package/dist/public/static/Pretendard-Medium.otf" \
      "package/dist/public/static/Pretendard-SemiBold.otf" "package/dist/public/static/Pretendard-Bold.otf"
  stage="$work/stage"
  mkdir -p "$stage"
  cp "$work/package/dist/LICENSE.txt" "$work"/package/dist/public/static/Pretendard-*.otf "$stage/"
  echo "$PRETENDARD_VERSION" > "$stage/VERSION"
  rm -rf "$fonts"
  mv "$stage" "$fonts"
  rm -rf "$work"
fi
echo "setup: ready"
