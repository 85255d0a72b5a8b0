#!/usr/bin/env bash
# scripts/fresh-machine.sh — the README's two commands on a Debian machine
# with nothing installed: builds a minimal Debian (debootstrap, minbase: no
# compiler, no git, no Python, no sudo) in a temporary folder, clones the
# committed tree into root's home there (mode 0700, like a real one) and runs
# `./run --input examples/…` and `./test` inside it as root, exactly as the
# README says, printing each one's status and time.
#
#   scripts/fresh-machine.sh [SUITE]     (default: the host's own suite)
#
# Needs root (debootstrap, chroot, mounts in a private namespace). The Debian
# mirror and suites are the host's own apt sources. Exits non-zero when
# either command fails; the chroot is removed afterwards unless KEEP=1.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

if [ "$(id -u)" -ne 0 ]; then
  echo "fresh-machine: uruchom jako root (debootstrap i chroot tego wymagają)" >&2
  exit 1
fi

# The host's Debian mirror, from its apt sources (deb822 or one-line form).
mirror="$(
  { grep -hE '^URIs:' /etc/apt/sources.list.d/*.sources 2>/dev/null | awk '{print $2}'
    grep -hE '^deb ' /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null | awk '{print $2}'
  } | grep -vE 'security|updates' | grep -E '/debian/?$' | head -n1 || true
)"
[ -n "$mirror" ] || { echo "fresh-machine: no Debian mirror in the host's apt sources" >&2; exit 1; }
suite="${1:-$(. /etc/os-release && echo "$VERSION_CODENAME")}"

if ! command -v debootstrap >/dev/null; then
  echo "fresh-machine: installing debootstrap" >&2
  DEBIAN_FRONTEND=noninteractive apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap >/dev/null
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/meridora-fresh.XXXXXX")"
target="$work/debian"
cleanup() {
  if [ "${KEEP:-0}" = 1 ]; then echo "fresh-machine: kept $target" >&2; return; fi
  rm -rf --one-file-system "$work"
}
trap cleanup EXIT

seconds() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$(seconds)" 'BEGIN {printf "%.0f s", b - a}'; }

t0="$(seconds)"
echo "== debootstrap --variant=minbase $suite ($mirror) =="
debootstrap --variant=minbase "$suite" "$target" "$mirror" >"$work/debootstrap.log" 2>&1 ||
  { tail -n 30 "$work/debootstrap.log" >&2; echo "fresh-machine: debootstrap failed" >&2; exit 1; }
# The same suites as the host (its updates and security lines too), as a
# freshly installed machine would have.
rm -f "$target/etc/apt/sources.list"
cp /etc/apt/sources.list.d/*.sources "$target/etc/apt/sources.list.d/" 2>/dev/null || true
[ -f /etc/apt/sources.list ] && cp /etc/apt/sources.list "$target/etc/apt/sources.list"
cp /etc/resolv.conf "$target/etc/resolv.conf" 2>/dev/null || true
echo "debootstrap: $(elapsed "$t0")"

# The committed tree, not the working copy: what a user's clone holds.
chmod 0700 "$target/root"
git -C "$root" clone -q --no-hardlinks "$root" "$target/root/meridora"

# Inside: the README's commands, each timed, in a private mount namespace so
# that /proc, /dev and /sys vanish with it.
cat >"$target/root/fresh-run.sh" <<'INSIDE'
#!/bin/bash
set -u
cd /root/meridora
export HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8
status=0
step() {
  local name="$1"; shift
  local t0=$SECONDS
  "$@" >"/root/$name.log" 2>&1
  local rc=$?
  printf '%-8s status %d, %d s\n' "$name" "$rc" $((SECONDS - t0))
  if [ "$rc" -ne 0 ]; then tail -n 40 "/root/$name.log"; status=1; fi
  return 0
}
step run ./run --input examples/0264_transakcje_ceny.gpkg
[ -s /root/run.log ] && sed -n '/^examples\//,$p' /root/run.log
step test ./test
grep -E '^[0-9]+% tests passed|tests failed out of' /root/test.log | tail -n 1
exit $status
INSIDE
chmod +x "$target/root/fresh-run.sh"

t1="$(seconds)"
echo "== inside: ./run --input examples/0264_transakcje_ceny.gpkg, then ./test =="
rc=0
unshare --mount --propagation private bash -c '
  set -e
  t="$1"
  mount -t proc proc "$t/proc"
  mount --rbind /dev "$t/dev"
  mount --rbind /sys "$t/sys"
  mount -t tmpfs tmpfs "$t/tmp"
  mount -t tmpfs tmpfs "$t/dev/shm"
  chroot "$t" env -i CI="${CI:-}" /root/fresh-run.sh
' fresh "$target" || rc=$?
echo "inside: $(elapsed "$t1"); whole: $(elapsed "$t0")"
if [ "$rc" -ne 0 ]; then
  echo "fresh-machine: FAILED" >&2
  exit 1
fi
echo "fresh-machine: both commands passed on a fresh $suite"
