#!/usr/bin/env bash
# Builds the Windows (x86_64-w64-mingw32) libraries of the program from
# Debian's own source packages into one prefix cached outside the clone:
#   ${XDG_CACHE_HOME:-~/.cache}/meridora/win64-<key>
# where the key is a hash of this script, the toolchain files, the recipes
# and the patches. A complete prefix carries a stamp written last; with it a
# run does nothing. The prefix path is the last line of standard output.
#
#   deps.sh                 build what is missing, print the prefix
#   deps.sh --print-prefix  print the prefix, build nothing
#   JOBS=N deps.sh          build with N jobs (default: all cores)
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cache_root="${XDG_CACHE_HOME:-$HOME/.cache}/meridora"

# Each recipe names the libraries it needs (depends=...); zlib, with the
# compiler's runtime DLLs, comes before all others.
LIBRARIES=(
  zlib sqlite3 abseil expat minizip libzip libxlsxwriter libpng pixman freetype
  fribidi pcre2 libffi libintl glib harfbuzz cairo pango proj curl tcl tk
  cli11 nlohmann-json googletest
)

key() {
  # Files are hashed by their path below scripts/windows and their content,
  # so a renamed patch changes the key as much as an edited one.
  (cd "$here" && find deps.sh mingw64.cmake mingw64-cross.txt recipes patches -type f -print0 |
    LC_ALL=C sort -z | xargs -0 sha256sum) | sha256sum | cut -c1-16
}

prefix="${MERIDORA_WIN64_PREFIX:-$cache_root/win64-$(key)}"
if [ "${1:-}" = "--print-prefix" ]; then
  echo "$prefix"
  exit 0
fi
if [ $# -gt 0 ]; then
  echo "usage: $0 [--print-prefix]" >&2
  exit 2
fi

stamp="$prefix/.complete"
if [ -f "$stamp" ]; then
  echo "Biblioteki dla Windows są już zbudowane." >&2
  echo "$prefix"
  exit 0
fi

# ---------------------------------------------------------------- host tools
HOST_PACKAGES=(
  gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  libz-mingw-w64-dev
  gcc make meson ninja-build cmake pkg-config autoconf automake libtool gettext autopoint
  python3 sqlite3 tcl8.6 dpkg-dev patch xz-utils bzip2
  wine64 xvfb xauth
)

SUDO=()
if [ "$(id -u)" -ne 0 ]; then SUDO=(sudo); fi
apt_updated=0
apt_update() {
  if [ "$apt_updated" = 0 ]; then
    "${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq >&2
    apt_updated=1
  fi
}

install_host_packages() {
  local installed missing=() p
  installed="$({ dpkg-query -W -f='${Package} ${Status}\n' "${HOST_PACKAGES[@]}" 2>/dev/null || true; } |
    awk '/install ok installed/ {sub(/:.*/, "", $1); print $1}')"
  for p in "${HOST_PACKAGES[@]}"; do
    grep -qx -- "$p" <<<"$installed" || missing+=("$p")
  done
  if ((${#missing[@]})); then
    echo "Instaluję brakujące pakiety: ${missing[*]}" >&2
    apt_update
    "${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq -o Dpkg::Use-Pty=0 \
      --no-install-recommends "${missing[@]}" >&2
  fi
}

# apt-get source needs deb-src entries for the suites the machine already
# uses; they go into a file of our own, the machine's files stay untouched.
# apt-config says where apt keeps its lists.
ensure_deb_src() {
  local parts="" main=""
  eval "$(apt-config shell parts Dir::Etc::sourceparts/d main Dir::Etc::sourcelist/f)"
  parts="${parts%/}"
  if grep -rqsE '^(deb-src|Types:.*deb-src)' "$main" "$parts"; then
    return 0
  fi
  local tmp out="$parts/meridora-deb-src.sources"
  tmp="$(mktemp)"
  {
    # deb822 files: the same stanzas with Types: deb-src.
    for f in "$parts"/*.sources; do
      [ -f "$f" ] || continue
      awk 'BEGIN{RS=""; ORS="\n\n"} /(^|\n)Types:[^\n]*deb([ \n]|$)/ {
             sub(/Types:[^\n]*/, "Types: deb-src"); print }' "$f"
    done
    # one-line lists, converted to stanzas.
    for f in "$main" "$parts"/*.list; do
      [ -f "$f" ] || continue
      awk '$1=="deb" {
             i=2; opts="";
             if ($2 ~ /^\[/) { while ($i !~ /\]$/) { opts=opts" "$i; i++ } opts=opts" "$i; i++ }
             if (opts ~ /signed-by=/) { match(opts, /signed-by=[^] ]*/); sb=substr(opts, RSTART+10, RLENGTH-10) } else sb="";
             printf "Types: deb-src\nURIs: %s\nSuites: %s\nComponents:", $i, $(i+1);
             for (j=i+2; j<=NF; j++) printf " %s", $j; printf "\n";
             if (sb != "") printf "Signed-By: %s\n", sb; printf "\n" }' "$f"
    done
  } >"$tmp"
  if [ ! -s "$tmp" ]; then
    rm -f "$tmp"
    echo "Brak źródeł pakietów Debiana (deb) w $parts: nie wiem, skąd pobrać źródła." >&2
    exit 1
  fi
  echo "Dodaję źródła deb-src: $out" >&2
  "${SUDO[@]}" install -m 0644 "$tmp" "$out"
  rm -f "$tmp"
}

# ---------------------------------------------------------------- sources
# Fetched source packages are kept in the cache: Debian's archive keeps only
# the current version of each, and a later run must not depend on it.
sources="$cache_root/sources"

# To the library's log and, through fd 3, to the terminal.
warn() {
  echo "$*" >&2
  echo "$*" >&3
}

# fetch_source PACKAGE VERSION: prints the .dsc to unpack; beside it are the
# upstream tarball and, unless the archive lost it, the Debian part.
fetch_source() {
  local pkg="$1" version="$2" dir="$sources/$1" v="${2#*:}" dsc
  mkdir -p "$dir"
  dsc="$dir/${pkg}_${v}.dsc"
  if [ -f "$dir/.fetched-$v" ]; then
    echo "$dsc"
    return 0
  fi
  if (cd "$dir" && apt-get source --download-only -qq "$pkg=$version") >"$dir/fetch.log" 2>&1; then
    touch "$dir/.fetched-$v"
    echo "$dsc"
    return 0
  fi
  local current
  current="$(apt-cache showsrc "$pkg" 2>/dev/null | awk '/^Version:/ {print $2}' | sort -V | tail -1)"
  if [ -n "$current" ] && [ "$current" != "$version" ] &&
    (cd "$dir" && apt-get source --download-only -qq "$pkg=$current") >>"$dir/fetch.log" 2>&1; then
    warn "Uwaga: $pkg $version zniknął z archiwum, biorę $current."
    v="${current#*:}"
    touch "$dir/.fetched-$v"
    echo "$dir/${pkg}_${v}.dsc"
    return 0
  fi
  # The Debian part can be missing while the upstream tarball is there.
  if [ -f "$dsc" ] && ls "$dir/${pkg}_${v%-*}.orig.tar."* >/dev/null 2>&1; then
    warn "Uwaga: $pkg $version bez części Debiana, buduję z samego archiwum autorów."
    touch "$dir/.fetched-$v"
    echo "$dsc"
    return 0
  fi
  # Last resort: whatever an earlier run fetched.
  dsc="$(ls "$dir"/*.dsc 2>/dev/null | sort -V | tail -1 || true)"
  if [ -n "$dsc" ] && ls "$dir"/.fetched-* >/dev/null 2>&1; then
    warn "Uwaga: $pkg $version niedostępny, biorę z pamięci podręcznej $(basename "$dsc")."
    echo "$dsc"
    return 0
  fi
  cat "$dir/fetch.log" >&2
  echo "Nie udało się pobrać źródeł pakietu $pkg." >&2
  return 1
}

# Before any library starts (they fetch side by side): when apt knows a
# source package we still have to fetch by no version at all, its deb-src
# entries or the lists they bring are missing.
prepare_sources() {
  local lib info pkg v
  for lib in "${LIBRARIES[@]}"; do
    info="$(source_package="" version=""; source "$here/recipes/$lib.sh"; echo "$source_package $version")"
    read -r pkg v <<<"$info"
    [ -n "$pkg" ] || continue
    [ -f "$sources/$pkg/.fetched-${v#*:}" ] && continue
    if ! apt-cache showsrc "$pkg" 2>/dev/null | grep -q '^Version:'; then
      ensure_deb_src
      apt_update
      return 0
    fi
  done
}

# unpack_source DSC DIR SKIP...: unpacks without Debian's patches, then
# applies the series except the named ones (build-system patches for
# Debian's own packaging that do not fit a mingw build).
unpack_source() {
  local dsc="$1" dest="$2"
  shift 2
  local skip=" $* "
  rm -rf "$dest"
  local dir base orig
  dir="$(dirname "$dsc")"
  base="$(basename "$dsc" .dsc)"
  local part has_debian=0
  for part in "$dir/$base".debian.tar.* "$dir/$base".diff.gz; do
    [ -e "$part" ] && has_debian=1
  done
  if [ "$has_debian" = 1 ]; then
    dpkg-source --skip-patches --no-check -x "$dsc" "$dest" >/dev/null
  else
    orig="$(ls "$dir/${base%-*}.orig.tar."* | head -1)"
    mkdir -p "$dest"
    tar -xf "$orig" -C "$dest" --strip-components=1
  fi
  local series="$dest/debian/patches/series" p opt
  [ -f "$series" ] || return 0
  while read -r p opt; do
    case "$p" in '' | '#'*) continue ;; esac
    case "$skip" in *" $p "*) continue ;; esac
    patch -d "$dest" -s -f --no-backup-if-mismatch ${opt:--p1} <"$dest/debian/patches/$p"
  done <"$series"
}

# apply_patch NAME: one of ours from patches/ (its first line says why).
apply_patch() {
  patch -s -f --no-backup-if-mismatch -p1 <"$here/patches/$1"
}

# ---------------------------------------------------------------- toolchain
export JOBS="${JOBS:-$(nproc)}"
host=x86_64-w64-mingw32
setup_env() {
  export CC="$host-gcc-posix" CXX="$host-g++-posix"
  export AR="$host-ar" RANLIB="$host-ranlib" NM="$host-nm" STRIP="$host-strip"
  export WINDRES="$host-windres" RC="$host-windres" DLLTOOL="$host-dlltool" OBJDUMP="$host-objdump"
  # -O2 and no _FORTIFY_SOURCE: mingw's runtime lacks the __*_chk functions.
  export CFLAGS="-O2 -pipe" CXXFLAGS="-O2 -pipe"
  export CPPFLAGS="-I$prefix/include" LDFLAGS="-L$prefix/lib"
  export PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig:$prefix/share/pkgconfig"
  export PKG_CONFIG_PATH="" PKG_CONFIG_SYSROOT_DIR=""
  export MERIDORA_WIN64_PREFIX="$prefix"
  unset CONFIG_SITE
}

cmake_build() {
  cmake -S "${CMAKE_SOURCE:-.}" -B _build -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$here/mingw64.cmake" -DMERIDORA_WIN64_PREFIX="$prefix" \
    -DCMAKE_CROSSCOMPILING_EMULATOR="" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS_RELEASE="-O2" -DCMAKE_CXX_FLAGS_RELEASE="-O2" \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefix" -DBUILD_SHARED_LIBS=ON "$@"
  cmake --build _build -j "$JOBS"
  cmake --install _build
}

meson_build() {
  cat >_prefix-cross.txt <<EOF
[properties]
pkg_config_libdir = ['$prefix/lib/pkgconfig', '$prefix/share/pkgconfig']
EOF
  # nodownload: a missing dependency fails instead of fetching a subproject.
  CFLAGS="" CXXFLAGS="" CPPFLAGS="" LDFLAGS="" \
    meson setup _build --cross-file "$here/mingw64-cross.txt" --cross-file _prefix-cross.txt \
    --prefix "$prefix" --libdir lib --optimization 2 -Ddebug=false \
    --wrap-mode nodownload -Dc_args="-I$prefix/include" -Dc_link_args="-L$prefix/lib" \
    -Dcpp_args="-I$prefix/include" -Dcpp_link_args="-L$prefix/lib" "$@"
  ninja -C _build -j "$JOBS"
  ninja -C _build install
}

# libtool refuses a Windows DLL unless told that nothing stays undefined;
# given to make only, since configure's own link tests call gcc directly.
configure_build() {
  ./configure --host="$host" --build="$(gcc -dumpmachine)" --prefix="$prefix" \
    --enable-shared --disable-static "$@"
  make -j "$JOBS" LDFLAGS="$LDFLAGS -no-undefined"
  make install
}

# write_pc NAME VERSION DESCRIPTION CFLAGS LIBS [REQUIRES]
write_pc() {
  mkdir -p "$prefix/lib/pkgconfig"
  cat >"$prefix/lib/pkgconfig/$1.pc" <<EOF
prefix=$prefix
exec_prefix=\${prefix}
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: $1
Description: $3
Version: $2
Requires: ${6:-}
Cflags: $4
Libs: $5
EOF
}

# ---------------------------------------------------------------- build
# Each library runs in its own shell with its recipe sourced: the recipe
# sets source_package, version, optionally skip_patches, and defines build().
build_library() {
  local name="$1" log="$logs/$1.log" recipe="$here/recipes/$1.sh"
  local lib_stamp="$prefix/.stamps/$name" sum
  sum="$(sha256sum "$recipe" | cut -c1-16)"
  if [ -f "$lib_stamp" ] && [ "$(cat "$lib_stamp")" = "$sum" ]; then
    printf '%-14s gotowe wcześniej\n' "$name" >&2
    return 0
  fi
  local start=$SECONDS rc=0
  # In the background, not under `if`, so that errexit holds inside.
  (
    set -euo pipefail
    source_package="" version="" skip_patches=()
    # shellcheck source=/dev/null
    source "$recipe"
    work="$cache_root/work/$name"
    if [ -n "$source_package" ]; then
      dsc="$(fetch_source "$source_package" "$version")"
      unpack_source "$dsc" "$work" "${skip_patches[@]}"
    else
      rm -rf "$work"
      mkdir -p "$work"
    fi
    cd "$work"
    setup_env
    build
  ) >"$log" 2>&1 &
  wait $! || rc=$?
  if [ "$rc" != 0 ]; then
    printf '%-14s BŁĄD po %ss; koniec dziennika %s:\n' "$name" $((SECONDS - start)) "$log" >&2
    tail -n 25 "$log" | cut -c1-400 >&2
    return 1
  fi
  rm -rf "$cache_root/work/$name"
  mkdir -p "$prefix/.stamps"
  echo "$sum" >"$lib_stamp"
  printf '%-14s %4ss\n' "$name" $((SECONDS - start)) >&2
}

# Warnings from inside a library's build reach the terminal through fd 3.
exec 3>&2
install_host_packages
mkdir -p "$cache_root" "$prefix"
logs="$cache_root/logs"
mkdir -p "$logs"

# One build at a time per cache: a second caller waits, then finds the stamp.
exec 9>"$cache_root/.lock"
flock 9
if [ -f "$stamp" ]; then
  echo "$prefix"
  exit 0
fi

echo "Buduję biblioteki dla Windows w $prefix (JOBS=$JOBS)" >&2
prepare_sources
total_start=$SECONDS
# Libraries whose needs are built go up to $PARALLEL at a time, each with
# make -j$JOBS: configure scripts run on one core, so one library at a time
# would leave the others idle. After a failure the running ones finish, the
# rest wait for the next run.
PARALLEL="${PARALLEL:-4}"
declare -A state needs pid_lib
for lib in "${LIBRARIES[@]}"; do
  state[$lib]=pending
  needs[$lib]="$(depends=(); source "$here/recipes/$lib.sh"; [ "$lib" = zlib ] || echo zlib "${depends[*]}")"
done
running=0 failed=0
while :; do
  if [ "$failed" = 0 ]; then
    for lib in "${LIBRARIES[@]}"; do
      [ "${state[$lib]}" = pending ] && [ "$running" -lt "$PARALLEL" ] || continue
      ready=1
      for need in ${needs[$lib]}; do
        [ "${state[$need]}" = done ] || ready=0
      done
      [ "$ready" = 1 ] || continue
      build_library "$lib" &
      pid_lib[$!]="$lib"
      state[$lib]=running
      running=$((running + 1))
    done
  fi
  [ "$running" -gt 0 ] || break
  rc=0
  wait -n -p finished || rc=$?
  running=$((running - 1))
  if [ "$rc" = 0 ]; then
    state[${pid_lib[$finished]}]=done
  else
    state[${pid_lib[$finished]}]=failed
    failed=1
  fi
done
for lib in "${LIBRARIES[@]}"; do
  if [ "${state[$lib]}" != done ]; then
    [ "$failed" = 1 ] || echo "Nie zbudowano: $lib (zależności w przepisach?)" >&2
    exit 1
  fi
done
date -u +%Y-%m-%dT%H:%M:%SZ >"$stamp.tmp"
mv "$stamp.tmp" "$stamp"
printf 'Razem %ss\n' $((SECONDS - total_start)) >&2
echo "$prefix"
