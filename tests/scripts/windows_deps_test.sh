#!/usr/bin/env bash
# Runs scripts/windows/deps.sh with stand-in recipes (no compiler) against a
# fake Debian archive served by fake apt-get and apt-cache on PATH: the
# prefix path and its key, the stamp and the do-nothing second run, the
# build order, Debian patches applied or skipped, a half-built prefix, and
# the fall-backs when the archive lost a version or a package's Debian part.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
for tool in dpkg-source patch flock; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done

# ---- a copy of the script beside stand-in recipes
tree="$work/windows"
mkdir -p "$tree/recipes" "$tree/patches"
cp "$root/scripts/windows/deps.sh" "$root/scripts/windows/mingw64.cmake" \
  "$root/scripts/windows/mingw64-cross.txt" "$tree/"
echo "reason: a patch of ours" >"$tree/patches/ours.patch"
libraries="$(sed -n '/^LIBRARIES=(/,/^)/p' "$tree/deps.sh" | grep -v '^LIBRARIES=(\|^)')"
for lib in $libraries; do
  cat >"$tree/recipes/$lib.sh" <<EOF
depends=($(sed -n 's/^depends=(\(.*\))$/\1/p' "$root/scripts/windows/recipes/$lib.sh"))
build() { mkdir -p "\$prefix/built"; echo $lib >>"\$prefix/built/order"; }
EOF
done
# One library comes from a real (tiny) Debian source package.
cat >"$tree/recipes/expat.sh" <<'EOF'
source_package=demo
version=1.0-1
depends=()
skip_patches=(skipped.patch)
build() {
  mkdir -p "$prefix/built"
  cp text "$prefix/built/demo-text"
  cp extra "$prefix/built/demo-extra"
  echo expat >>"$prefix/built/order"
}
EOF

# ---- the fake archive: demo 1.0-1 and 1.1-1, built with dpkg-source
archive="$work/archive"
make_source() {  # make_source VERSION
  local v="$1" up="${1%-*}" d="$work/src/demo-${1%-*}"
  rm -rf "$d" && mkdir -p "$d/debian/source" "$d/debian/patches"
  echo "upstream $up" >"$d/text"
  echo "extra" >"$d/extra"
  (cd "$work/src" && tar --exclude debian -czf "demo_$up.orig.tar.gz" "demo-$up")
  echo "3.0 (quilt)" >"$d/debian/source/format"
  printf 'Source: demo\nMaintainer: T <t@example.org>\n\nPackage: demo\nArchitecture: all\nDescription: d\n d\n' \
    >"$d/debian/control"
  printf 'demo (%s) unstable; urgency=low\n\n  * t\n\n -- T <t@example.org>  Sun, 03 Jan 2027 07:00:00 +0000\n' "$v" \
    >"$d/debian/changelog"
  printf -- '--- a/text\n+++ b/text\n@@ -1 +1,2 @@\n upstream %s\n+applied\n' "$up" \
    >"$d/debian/patches/applied.patch"
  printf -- '--- a/extra\n+++ b/extra\n@@ -1 +1,2 @@\n extra\n+skipped\n' >"$d/debian/patches/skipped.patch"
  printf 'applied.patch\nskipped.patch\n' >"$d/debian/patches/series"
  (cd "$work/src" && dpkg-source -q -b "demo-$up" >"$work/dpkg-source.log" 2>&1) || { cat "$work/dpkg-source.log"; fail "dpkg-source -b"; }
  mkdir -p "$archive/demo/$v"
  mv "$work/src"/demo_* "$archive/demo/$v/"
}
mkdir -p "$work/src"
make_source 1.0-1
make_source 1.1-1

fakes="$work/bin"
mkdir -p "$fakes"
cat >"$fakes/apt-get" <<'F'
#!/usr/bin/env bash
echo "apt-get $*" >>"$FAKE_DIR/calls"
[ "$1" = source ] || exit 0
[ -e "$FAKE_DIR/offline" ] && exit 100
spec="${!#}" pkg="${spec%%=*}" v="${spec#*=}"
[ -d "$FAKE_ARCHIVE/$pkg/$v" ] || { echo "E: no $spec" >&2; exit 100; }
cp "$FAKE_ARCHIVE/$pkg/$v"/* .
if [ -e "$FAKE_ARCHIVE/$pkg/$v/../no-debian-part" ]; then
  rm -f ./*.debian.tar.*; echo "E: 404 debian part" >&2; exit 100
fi
F
cat >"$fakes/apt-cache" <<'F'
#!/usr/bin/env bash
[ "$1" = showsrc ] || exit 0
[ -e "$FAKE_DIR/offline" ] && exit 0
for d in "$FAKE_ARCHIVE/$2"/*/; do [ -d "$d" ] && echo "Version: $(basename "$d")"; done
exit 0
F
cat >"$fakes/dpkg-query" <<'F'
#!/usr/bin/env bash
echo "dpkg-query" >>"$FAKE_DIR/calls"
for a in "$@"; do case "$a" in -W|-f=*) ;; *) printf '%s install ok installed\n' "$a" ;; esac; done
F
cat >"$fakes/apt-config" <<'F'
#!/usr/bin/env bash
echo "parts='$FAKE_DIR/apt/sources.list.d/'"
echo "main='$FAKE_DIR/apt/sources.list'"
F
printf '#!/bin/sh\necho 0\n' >"$fakes/id"
chmod +x "$fakes"/*
# The machine's apt lists: binary suites only, one deb822 file, one line list.
mkdir -p "$work/apt/sources.list.d"
printf 'Types: deb\nURIs: http://deb.example.org/debian\nSuites: bookworm bookworm-updates\nComponents: main\nSigned-By: /k.gpg\n\nTypes: deb\nURIs: http://other.example.org\nSuites: x\nComponents: y\n' \
  >"$work/apt/sources.list.d/debian.sources"
echo 'deb [arch=amd64 signed-by=/s.gpg] http://sec.example.org/debian-security bookworm-security main contrib' \
  >"$work/apt/sources.list"

deps() {  # deps [ARGS...]: output in $work/out and $work/err
  : >"$work/calls"
  FAKE_DIR="$work" FAKE_ARCHIVE="$archive" PATH="$fakes:$PATH" XDG_CACHE_HOME="$work/cache" \
    bash "$tree/deps.sh" "$@" >"$work/out" 2>"$work/err"
}
built() { cat "$1/built/order" 2>/dev/null; }

# 1. --print-prefix names the keyed folder in the cache and builds nothing.
deps --print-prefix || fail "--print-prefix failed"
prefix="$(cat "$work/out")"
[[ "$prefix" =~ ^$work/cache/meridora/win64-[0-9a-f]{16}$ ]] || fail "prefix '$prefix'"
[ ! -e "$work/cache" ] || fail "--print-prefix created the cache"

# 2. A first run builds every library once, in an order that honours each
#    recipe's needs, and prints the prefix last.
deps || { cat "$work/err"; fail "first run failed"; }
[ "$(tail -n 1 "$work/out")" = "$prefix" ] || fail "last line is not the prefix"
[ -f "$prefix/.complete" ] || fail "no stamp"
[ "$(built "$prefix" | sort)" = "$(tr ' ' '\n' <<<"$libraries" | sed '/^$/d' | sort)" ] ||
  fail "not every library built exactly once: $(built "$prefix" | tr '\n' ' ')"
position() { grep -nx "$1" "$prefix/built/order" | cut -d: -f1; }
for pair in "zlib sqlite3" "zlib tcl" "tcl tk" "cairo pango" "harfbuzz pango" "glib harfbuzz" \
  "libintl glib" "minizip libxlsxwriter" "sqlite3 proj"; do
  set -- $pair
  [ "$(position "$1")" -lt "$(position "$2")" ] || fail "$2 built before $1"
done
for lib in zlib pango googletest; do
  grep -q "^$lib  *[0-9]*s$" "$work/err" || fail "no time line for $lib"
  [ -f "$work/cache/meridora/logs/$lib.log" ] || fail "no log for $lib"
done
grep -q 'apt-get source --download-only -qq demo=1.0-1' "$work/calls" || fail "pinned version not asked for"
[ "$(cat "$prefix/built/demo-text")" = "$(printf 'upstream 1.0\napplied')" ] ||
  fail "Debian patches: $(cat "$prefix/built/demo-text")"
[ "$(cat "$prefix/built/demo-extra")" = extra ] || fail "a skipped Debian patch was applied"

# 3. The second run does nothing and says so.
deps || fail "second run failed"
[ "$(tail -n 1 "$work/out")" = "$prefix" ] || fail "second run: last line is not the prefix"
grep -q "już zbudowane" "$work/err" || fail "second run does not say it has nothing to do"
[ ! -s "$work/calls" ] || fail "second run called $(cat "$work/calls")"
[ "$(built "$prefix" | wc -l)" = "$(wc -w <<<"$libraries")" ] || fail "second run built again"

# 4. The key follows the recipes and the patches.
echo "# changed" >>"$tree/recipes/tk.sh"
deps --print-prefix
second="$(cat "$work/out")"
[ "$second" != "$prefix" ] || fail "a changed recipe keeps the key"
echo "changed" >>"$tree/patches/ours.patch"
deps --print-prefix
[ "$(cat "$work/out")" != "$second" ] || fail "a changed patch keeps the key"

# 5. A failing library: non-zero, its log's tail, no stamp, its dependants
#    not built; the next run is no "done" either, and once the recipe is
#    mended only what was missing gets built.
export MERIDORA_WIN64_PREFIX="$work/half"
good="$(cat "$tree/recipes/harfbuzz.sh")"
# It fails once every library that does not need it is built: a failure stops
# new builds, so without the wait what is left undone would depend on timing.
others=$(($(echo $libraries | wc -w) - 2))
cat >"$tree/recipes/harfbuzz.sh" <<EOF
depends=(glib freetype)
build() {
  for _ in \$(seq 600); do
    [ "\$(sort -u "\$prefix/built/order" | grep -cvx 'harfbuzz\|pango')" -ge $others ] && break
    sleep 0.1
  done
  echo "shaping went wrong"; false; echo never
}
EOF
for attempt in 1 2; do
  if deps; then fail "run $attempt with a failing library succeeded"; fi
  grep -q "harfbuzz .*BŁĄD" "$work/err" || fail "run $attempt: failure not named"
  grep -q "shaping went wrong" "$work/err" || fail "run $attempt: no log tail"
  grep -q "never" "$work/cache/meridora/logs/harfbuzz.log" && fail "build went on after a failed step"
  [ ! -e "$MERIDORA_WIN64_PREFIX/.complete" ] || fail "half-built prefix stamped"
  built "$MERIDORA_WIN64_PREFIX" | grep -qx pango && fail "pango built without harfbuzz"
done
built "$MERIDORA_WIN64_PREFIX" | grep -qx googletest || fail "independent libraries not built"
echo "$good" >"$tree/recipes/harfbuzz.sh"
before="$(built "$MERIDORA_WIN64_PREFIX" | wc -l)"
deps || fail "mended run failed"
[ -f "$MERIDORA_WIN64_PREFIX/.complete" ] || fail "mended run not stamped"
[ "$(built "$MERIDORA_WIN64_PREFIX" | tail -n +$((before + 1)) | sort | tr '\n' ' ')" = "harfbuzz pango " ] ||
  fail "mended run rebuilt $(built "$MERIDORA_WIN64_PREFIX" | tail -n +$((before + 1)) | tr '\n' ' ')"
unset MERIDORA_WIN64_PREFIX

# 6. The pinned version gone from the archive: the current one, with a word.
rm -rf "$work/cache"
mv "$archive/demo/1.0-1" "$work/gone-1.0-1"
deps || { cat "$work/err"; fail "run without the pinned version failed"; }
grep -q "demo 1.0-1 zniknął z archiwum, biorę 1.1-1" "$work/err" || fail "no word of the fall-back"
prefix="$(tail -n 1 "$work/out")"
[ "$(head -n 1 "$prefix/built/demo-text")" = "upstream 1.1" ] || fail "current version not built"

# 7. The archive gone altogether: apt knows no source package, so deb-src
#    entries are added for the machine's own suites (once, before any
#    library starts) and the sources fetched before still serve.
touch "$work/offline"
echo "# another key" >>"$tree/recipes/tk.sh"
deps || { cat "$work/err"; fail "offline run failed"; }
prefix="$(tail -n 1 "$work/out")"
[ "$(head -n 1 "$prefix/built/demo-text")" = "upstream 1.1" ] || fail "cached sources not used"
src_list="$work/apt/sources.list.d/meridora-deb-src.sources"
[ -f "$src_list" ] || fail "no deb-src entries added"
expected='Types: deb-src
URIs: http://deb.example.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /k.gpg

Types: deb-src
URIs: http://other.example.org
Suites: x
Components: y

Types: deb-src
URIs: http://sec.example.org/debian-security
Suites: bookworm-security
Components: main contrib
Signed-By: /s.gpg'
[ "$(cat "$src_list")" = "$expected" ] || { cat "$src_list"; fail "deb-src entries"; }
[ "$(grep -c 'apt-get update' "$work/calls")" = 1 ] || fail "apt-get update not run once"
# With the entries there, nothing is added again.
echo "# a third key" >>"$tree/recipes/tk.sh"
: >"$src_list.before" && cp "$src_list" "$src_list.before"
deps || fail "second offline run failed"
cmp -s "$src_list" "$src_list.before" || fail "deb-src entries rewritten"
rm "$work/offline" "$src_list.before"

# 8. The Debian part missing from the archive: the upstream tarball alone.
rm -rf "$work/cache" "$archive/demo/1.1-1"
mv "$work/gone-1.0-1" "$archive/demo/1.0-1"
touch "$archive/demo/no-debian-part"
deps || { cat "$work/err"; fail "run without the Debian part failed"; }
grep -q "bez części Debiana" "$work/err" || fail "no word of the missing Debian part"
prefix="$(tail -n 1 "$work/out")"
[ "$(cat "$prefix/built/demo-text")" = "upstream 1.0" ] || fail "upstream tarball not used as it is"

echo "windows deps: all checks passed"
