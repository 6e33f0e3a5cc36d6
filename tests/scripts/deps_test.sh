#!/usr/bin/env bash
# Runs scripts/deps.sh with stand-in package tools (every package missing, no
# network) as root and as an ordinary user with sudo, and checks the exact
# commands it runs. Needs no root itself: the user id comes from a stand-in `id`.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
deps="$here/../../scripts/deps.sh"
fail=0

run_as() { # $1 = uid to pretend; prints the calls file path
  local uid=$1 stub
  stub=$(mktemp -d)
  printf '#!/bin/sh\nexit 1\n' >"$stub/dpkg-query"
  printf '#!/bin/sh\necho "apt-get $* DEBIAN_FRONTEND=${DEBIAN_FRONTEND:-}" >>"%s/calls"\nexit 0\n' "$stub" >"$stub/apt-get"
  printf '#!/bin/sh\necho "sudo $*" >>"%s/calls"\nshift\nexec "$@"\n' "$stub" >"$stub/sudo"
  printf '#!/bin/sh\n[ "$1" = "-u" ] && { echo %s; exit 0; }\nexec /usr/bin/id "$@"\n' "$uid" >"$stub/id"
  chmod +x "$stub"/*
  if ! PATH="$stub:$PATH" timeout 30 bash "$deps" --test >"$stub/out" 2>&1; then
    echo "FAIL: deps.sh as uid $uid exited non-zero:" >&2; cat "$stub/out" >&2; fail=1
  fi
  echo "$stub"
}

expect() { # $1 = label, $2 = file, $3.. = expected lines
  local label=$1 file=$2; shift 2
  local want; want=$(printf '%s\n' "$@")
  local got; got=$(cat "$file" 2>/dev/null || true)
  if [ "$got" != "$want" ]; then
    echo "FAIL: $label" >&2
    diff <(echo "$want") <(echo "$got") >&2 || true
    fail=1
  else
    echo "ok: $label"
  fi
}

# The package list as the script builds it with --test (only its assignments are read).
pkgs=$(bash -c '
  set -- --test
  eval "$(sed -n "/^PKGS=(/,/^fi$/p" "$0")"
  echo "${PKGS[*]}"' "$deps")
[ -n "$pkgs" ] || { echo "FAIL: no package list read from deps.sh" >&2; exit 1; }

root=$(run_as 0)
expect "as root: apt-get without sudo" "$root/calls" \
  "apt-get update -q DEBIAN_FRONTEND=noninteractive" \
  "apt-get install -y -q --no-install-recommends $pkgs DEBIAN_FRONTEND=noninteractive"

user=$(run_as 1000)
expect "as a user: apt-get through sudo -E" "$user/calls" \
  "sudo -E apt-get update -q" \
  "apt-get update -q DEBIAN_FRONTEND=noninteractive" \
  "sudo -E apt-get install -y -q --no-install-recommends $pkgs" \
  "apt-get install -y -q --no-install-recommends $pkgs DEBIAN_FRONTEND=noninteractive"

# Nothing to install: no apt-get at all.
stub=$(mktemp -d)
printf '#!/bin/sh\necho "install ok installed"\n' >"$stub/dpkg-query"
printf '#!/bin/sh\necho "apt-get $*" >>"%s/calls"\n' "$stub" >"$stub/apt-get"
chmod +x "$stub"/*
PATH="$stub:$PATH" bash "$deps" --test >/dev/null 2>&1 || { echo "FAIL: deps.sh with everything installed" >&2; fail=1; }
[ ! -e "$stub/calls" ] && echo "ok: nothing missing, nothing run" || { echo "FAIL: apt-get ran with nothing missing" >&2; fail=1; }

rm -rf "$root" "$user" "$stub"
exit $fail
