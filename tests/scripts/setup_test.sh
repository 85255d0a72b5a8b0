#!/usr/bin/env bash
# Runs scripts/setup.sh against fake dpkg-query, apt-get, sudo and id on PATH:
# a fresh machine (dpkg-query exits 1 for packages it never saw), a non-root
# user, and a machine where everything is installed.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

fakes="$work/bin"
mkdir -p "$fakes"
# dpkg-query: reports the packages listed in $work/installed, and like the
# real one exits 1 when asked about one it does not know.
cat >"$fakes/dpkg-query" <<'F'
#!/usr/bin/env bash
status=0
for a in "$@"; do
  case "$a" in -W|-f=*) continue ;; esac
  if grep -qx -- "$a" "$FAKE_DIR/installed"; then
    printf '%s install ok installed\n' "$a"
  else
    echo "dpkg-query: no packages found matching $a" >&2; status=1
  fi
done
exit $status
F
cat >"$fakes/apt-get" <<'F'
#!/usr/bin/env bash
printf 'apt-get frontend=%s uid=%s %s\n' "${DEBIAN_FRONTEND:-}" "${FAKE_UID:-}" "$*" >>"$FAKE_DIR/calls"
F
cat >"$fakes/sudo" <<'F'
#!/usr/bin/env bash
# Like the real sudo: the caller's environment does not come along.
printf 'sudo %s\n' "$*" >>"$FAKE_DIR/calls"
exec env -u DEBIAN_FRONTEND FAKE_UID=0 "$@"
F
cat >"$fakes/id" <<'F'
#!/usr/bin/env bash
echo "${FAKE_UID:-0}"
F
chmod +x "$fakes"/*

run_setup() {  # run_setup UID [ARGS...]
  local uid="$1"; shift
  : >"$work/calls"
  FAKE_DIR="$work" FAKE_UID="$uid" PATH="$fakes:$PATH" bash "$root/scripts/setup.sh" "$@" \
    >"$work/out" 2>&1 && echo continued >>"$work/out"
}

# 1. Fresh machine, non-root: only three packages are there.
printf '%s\n' g++ cmake sqlite3 >"$work/installed"
run_setup 1000 || true
grep -q continued "$work/out" || { cat "$work/out"; fail "set-up stopped on a fresh machine"; }
grep -q "Instaluję brakujące pakiety:" "$work/out" || fail "no word of what is installed"
install_line="$(grep 'apt-get frontend=noninteractive uid=0 install' "$work/calls")" ||
  { cat "$work/calls"; fail "apt-get install not run through sudo with the frontend kept"; }
grep -q 'apt-get frontend=noninteractive uid=0 update' "$work/calls" || fail "no apt-get update"
grep -q '^sudo env DEBIAN_FRONTEND=noninteractive apt-get install' "$work/calls" || fail "sudo without env"
for p in libsqlite3-dev tk8.6-dev libxlsxwriter-dev fonts-dejavu-core; do
  grep -qw -- "$p" <<<"$install_line" || fail "$p missing from the install list"
done
for p in g++ cmake sqlite3; do
  grep -qw -- " $p" <<<"$install_line" && fail "$p installed although present"
done
grep -qw libreoffice-calc-nogui <<<"$install_line" && fail "test-only package installed for ./run"

# 2. The same with --test adds the checking tools; root needs no sudo.
run_setup 0 --test || true
grep -q continued "$work/out" || fail "set-up --test stopped"
grep -q '^sudo' "$work/calls" && fail "sudo used by root"
grep -q 'install .*libreoffice-calc-nogui' "$work/calls" || fail "test packages not installed with --test"
grep -q 'install .*poppler-utils' "$work/calls" || fail "poppler-utils not installed with --test"

# 3. Everything present: no apt-get at all, nothing printed.
sed -n '/^PACKAGES=(/,/^)/p;/^TEST_PACKAGES=(/,/^)/p' "$root/scripts/setup.sh" |
  grep -v '^[A-Z_]*=(\|^)' | tr ' ' '\n' | sed '/^$/d' >"$work/installed"
run_setup 1000 --test || true
grep -q continued "$work/out" || fail "set-up stopped when all is installed"
[ ! -s "$work/calls" ] || { cat "$work/calls"; fail "apt-get called with nothing missing"; }
[ "$(grep -vc continued "$work/out")" = 0 ] || { cat "$work/out"; fail "noise on a no-op call"; }

# 4. A failing apt-get ends the set-up with its status (no silent build on half a machine).
cat >"$fakes/apt-get" <<'F'
#!/usr/bin/env bash
echo "E: Unable to locate package" >&2; exit 100
F
printf '%s\n' g++ >"$work/installed"
if run_setup 0; then fail "a failed install was taken as success"; fi
grep -q continued "$work/out" && fail "went on after a failed install"
echo "setup tests: 4 passed, 0 failed"
