#!/usr/bin/env bash
# Builds the Debian package with scripts/package.sh and checks it as a packager
# and an installer would: lintian, the layout, the menu entry, the maintainer
# scripts; then installs it, runs the programs as a member of the torvane group
# (with no capability of their own; the network helper alone has some, and an
# outsider may not start it), lets a member discover simulated devices in a
# namespace lab, lets a first start make the user's home, and removes and
# purges it again. Needs root; it changes the machine's
# packages, users and groups, so it runs on a disposable machine (CI).
# Usage: package_test.sh BUILD_DIR
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:?usage: package_test.sh BUILD_DIR}
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: installs a package, needs root"
  exit 77
fi

fail=0
ok() { echo "ok: $*"; }
bad() { echo "FAIL: $*" >&2; fail=1; }
check() { # $1 = label, rest = command that must succeed
  local label=$1; shift
  if "$@"; then ok "$label"; else bad "$label"; fi
}

tmp=$(mktemp -d /tmp/torvane-package.XXXXXX)
chmod 0755 "$tmp"
member=tvpm$$
outsider=tvpo$$
cleanup() {
  dpkg --purge torvane >/dev/null 2>&1 || true
  userdel "$member" >/dev/null 2>&1 || true
  userdel "$outsider" >/dev/null 2>&1 || true
  rm -rf "$tmp"
}
trap cleanup EXIT

# One run at a time on a machine: it installs and removes the package.
exec 9>/run/lock/torvane-package-test.lock
flock 9

deb=$("$src/scripts/package.sh" "$build" | tail -n 1)
[ -f "$deb" ] || { echo "FAIL: no package built" >&2; exit 1; }
echo "package: $deb"
version_text=$(sed -n 's/^#define TORVANE_VERSION_TEXT "\(.*\)"$/\1/p' "$build/generated/common/Version.h")
[ -n "$version_text" ] || { echo "FAIL: no version text in $build/generated/common/Version.h" >&2; exit 1; }

# ---- As a packager sees it ----
lintian --tag-display-limit 0 "$deb" >"$tmp/lintian" 2>&1 || true
cat "$tmp/lintian"
if grep -qE '^[EWIPXOCM]: ' "$tmp/lintian"; then bad "lintian: no tags"; else ok "lintian: no tags"; fi

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for d in "nginx-light | nginx" libcap2-bin libc6 libpcap0.8 libsqlite3-0 libsodium23 libqt6widgets6 libfreexl1; do
  case "$depends" in *"$d"*) ok "depends on $d" ;; *) bad "depends on $d" ;; esac
done

root=$tmp/unpacked
dpkg-deb -x "$deb" "$root"
for f in usr/lib/torvane/Torvane usr/lib/torvane/Torvane_M usr/lib/torvane/torvane-cli \
         usr/lib/torvane/torvane-devsim usr/lib/torvane/torvane-netd; do
  check "program $f" test -f "$root/$f" -a -x "$root/$f"
done
check "programs are stripped ELF files" \
  bash -c "file -L '$root'/usr/lib/torvane/* | grep -v 'ELF.*stripped' | grep -q . && exit 1 || exit 0"
for l in torvane:Torvane torvane-cli:torvane-cli torvane-devsim:torvane-devsim; do
  check "usr/bin/${l%%:*} links to the program" \
    test "$(readlink "$root/usr/bin/${l%%:*}")" = "../lib/torvane/${l#*:}"
done
for f in DB/SQL/1.sql config/DeviceModel.xml Language/English.txt Language/Deutsch.txt Manual/Torvane-User-Manual.html; do
  check "resource $f" test -f "$root/usr/share/torvane/$f"
done
for d in HttpService/wwwroot/Download/Firmware Download/ConfigUrl; do
  check "resource folder $d" test -d "$root/usr/share/torvane/$d"
done
check "no home of its own in the package (database, logs)" \
  test ! -e "$root/usr/share/torvane/DB/Torvane.db" -a ! -e "$root/usr/lib/torvane/DB"
check "menu entry, icons, copyright" test -f "$root/usr/share/applications/torvane.desktop" \
  -a -f "$root/usr/share/icons/hicolor/scalable/apps/torvane.svg" \
  -a -f "$root/usr/share/icons/hicolor/48x48/apps/torvane.png" \
  -a -f "$root/usr/share/doc/torvane/copyright"
# The manual pages (torvane-cli's written from its declared commands) and the bash completion.
for m in torvane torvane-cli torvane-devsim; do
  page=$root/usr/share/man/man1/$m.1.gz
  if check "manual page $m.1.gz" test -f "$page"; then
    warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    check "man --warnings $m.1: ${warnings:-none}" test -z "$warnings"
  fi
done
check "torvane-cli's page names its commands" \
  bash -c "MANWIDTH=80 man -l '$root/usr/share/man/man1/torvane-cli.1.gz' 2>/dev/null | grep -q -- '--format'"
completion=$root/usr/share/bash-completion/completions/torvane-cli
check "bash completion for torvane-cli" test -f "$completion"
check "the completion completes the commands" \
  bash --norc --noprofile -c "source '$completion'; COMP_WORDS=(torvane-cli dev); COMP_CWORD=1; _torvane_cli;
                              [ \"\${COMPREPLY[*]}\" = devices ]"
check "desktop-file-validate" desktop-file-validate "$root/usr/share/applications/torvane.desktop"
check "the menu entry starts the linked program" \
  grep -qx 'Exec=torvane' "$root/usr/share/applications/torvane.desktop"

control=$tmp/control
dpkg-deb -e "$deb" "$control"
for s in postinst postrm; do
  check "$s parses (sh -n)" sh -n "$control/$s"
  check "$s is executable" test "$(stat -c %a "$control/$s")" = 755
done

# ---- Installed ----
if dpkg -s torvane >/dev/null 2>&1; then
  echo "note: purging a torvane package already installed"
  dpkg --purge torvane
fi
check "dpkg -i" dpkg -i "$deb"
check "group torvane exists" getent group torvane
check_programs() { # $1 = when
  local p caps
  for p in /usr/lib/torvane/Torvane /usr/lib/torvane/Torvane_M /usr/lib/torvane/torvane-cli \
           /usr/lib/torvane/torvane-devsim; do
    check "$1: $p is an ordinary root:root 0755 program" test "$(stat -c '%U:%G %a' "$p")" = "root:root 755"
    check "$1: $p has no capability" test -z "$(getcap "$p")"
  done
  p=/usr/lib/torvane/torvane-netd
  check "$1: $p is root:torvane 0750" test "$(stat -c '%U:%G %a' "$p")" = "root:torvane 750"
  caps=$(getcap "$p")
  echo "getcap: $caps"
  check "$1: $p has cap_net_bind_service,cap_net_raw and nothing else" \
    test "${caps#"$p "}" = "cap_net_bind_service,cap_net_raw=ep"
}
check_programs "installed"
# Unpacking again (as an upgrade does) replaces the files: modes and capabilities come back.
check "dpkg -i again" dpkg -i "$deb"
check_programs "reinstalled"

useradd --create-home --home-dir "$tmp/home-member" --groups torvane --shell /bin/sh "$member"
useradd --create-home --home-dir "$tmp/home-outsider" --shell /bin/sh "$outsider"
# Runs a command as a user with a clean environment, in a network namespace of
# its own with nothing in it, so nothing the program does can reach a network.
as_user() { # $1 = user, $2 = home, rest = command
  local user=$1 home=$2; shift 2
  unshare --net runuser -u "$user" -- env -i PATH=/usr/bin:/bin HOME="$home" "$@"
}

out=$(as_user "$member" "$tmp/home-member" torvane-cli --version) || bad "torvane-cli --version as a member"
check "torvane-cli --version: torvane-cli $version_text" test "$out" = "torvane-cli $version_text"
out=$(as_user "$member" "$tmp/home-member" man -w torvane-cli) || bad "man -w torvane-cli"
check "man finds the installed torvane-cli page" test "$out" = /usr/share/man/man1/torvane-cli.1.gz
check "bash finds the installed completion" bash --norc --noprofile -c \
  "source /usr/share/bash-completion/bash_completion 2>/dev/null; __load_completion torvane-cli && complete -p torvane-cli"
out=$(as_user "$member" "$tmp/home-member" torvane-cli --help) || bad "torvane-cli --help as a member"
case "$out" in *"Usage: torvane-cli"*devices*) ok "torvane-cli --help as a member" ;; *) bad "torvane-cli --help: $out" ;; esac
out=$(as_user "$outsider" "$tmp/home-outsider" torvane-cli --version) || bad "torvane-cli --version as an outsider"
check "an outsider may run the programs: $out" test "$out" = "torvane-cli $version_text"
if as_user "$outsider" "$tmp/home-outsider" /usr/lib/torvane/torvane-netd 2>/dev/null; then
  bad "an outsider cannot start torvane-netd"
else
  check "an outsider cannot start torvane-netd (status 126)" test "$?" = 126
fi

# First start as an ordinary user: the home is made under ~/.local/share.
home=$tmp/home-member/.local/share/torvane
check "no user home before the first start" test ! -e "$home"
out=$(as_user "$member" "$tmp/home-member" torvane-cli devices) || bad "torvane-cli devices as a member: $out"
check "first start made the database" test -s "$home/DB/Torvane.db"
check "the database has the device table" \
  bash -c "sqlite3 '$home/DB/Torvane.db' .tables | grep -qi device"
for f in DB/SQL/1.sql config/DeviceModel.xml Language/English.txt; do
  check "home has $f" cmp -s "$home/$f" "/usr/share/torvane/$f"
done
for d in HttpService/wwwroot/Download/Firmware Download/ConfigUrl; do
  check "home has $d/" test -d "$home/$d"
done
check "home belongs to the user, owner-only" test "$(stat -c '%U %a' "$home")" = "$member 700"
check "nothing written beside the installed files" dpkg --verify torvane
check "no stray files in the package's folders" bash -c \
  "diff <(find /usr/lib/torvane /usr/share/torvane | sort) <(dpkg -L torvane | grep -E '^/usr/(lib|share)/torvane' | sort)"
# ---- The network side as a member: through the helper, in a namespace lab ----
# A "pc" and a "lab" namespace joined by a veth pair (tests/netns/netns.sh);
# the simulator (root, it has its own capture) plays devices in the lab.
lab_out=$tmp/lab
mkdir -p "$lab_out" && chmod 0777 "$lab_out"
export lab_out member tmp
"$src/tests/netns/netns.sh" run -- bash -c '
set -u
as_member() { ip netns exec "$PC_NS" runuser -u "$member" -- env -i PATH=/usr/bin:/bin HOME="$tmp/home-member" "$@"; }
ip netns exec "$LAB_NS" timeout 60 torvane-devsim --interface "$LAB_IF" --count 3 --base-ip 10.5.5.100     --quiet-answers --max-seconds 50 >"$lab_out/sim.out" 2>&1 &
for i in $(seq 100); do grep -q "\"ready\"" "$lab_out/sim.out" 2>/dev/null && break; sleep 0.1; done
timeout 40 bash -c "$(declare -f as_member); as_member torvane-cli discover --interface $PC_IF --wait 2"     >"$lab_out/discover.out" 2>"$lab_out/discover.err"
echo $? >"$lab_out/discover.rc"
# Long-running programs as the member; their capabilities are read from /proc.
for prog in "torvane-cli serve --interface $PC_IF" "Torvane --interface $PC_IF" "Torvane_M"; do
  name=${prog%% *}
  ip netns exec "$PC_NS" runuser -u "$member" -- env -i PATH=/usr/bin:/usr/lib/torvane:/bin       HOME="$tmp/home-member" QT_QPA_PLATFORM=offscreen timeout 12 $prog >/dev/null 2>&1 &
  sleep 5
  pid=$(pgrep -n -u "$member" -x "${name:0:15}" || true)
  if [ -n "$pid" ]; then grep -E "^Cap(Eff|Prm|Amb):" /proc/$pid/status >"$lab_out/$name.caps"; fi
  netd=$(pgrep -n -u "$member" -x torvane-netd || true)
  if [ -n "$netd" ]; then grep -E "^CapEff:" /proc/$netd/status >"$lab_out/$name.netd"; fi
  pkill -u "$member" -x "${name:0:15}" || true
  sleep 1
done
' || true
cat "$lab_out/discover.err" 2>/dev/null || true
check "a member discovers the three lab devices through the helper" \
  test "$(cat "$lab_out/discover.rc" 2>/dev/null)" = 0 -a "$(grep -c '"mac"' "$lab_out/discover.out" 2>/dev/null)" = 3
for name in torvane-cli Torvane Torvane_M; do
  if [ -s "$lab_out/$name.caps" ]; then
    cat "$lab_out/$name.caps"
    check "$name runs with no effective, permitted or ambient capability" \
      bash -c "! grep -v ':[[:space:]]*0000000000000000\$' '$lab_out/$name.caps' | grep -q ."
  else
    bad "$name ran as a member long enough to be looked at"
  fi
done
check "the helper itself gave up its capabilities after start-up" \
  bash -c "grep -q ':[[:space:]]*0000000000000000\$' '$lab_out/torvane-cli.netd'"

# A style plugin the member puts on QT_PLUGIN_PATH runs inside Torvane with no capability.
probe=$tmp/probe
if cmake -S "$src/tests/package/probe_style" -B "$probe" -G Ninja >/dev/null && cmake --build "$probe" >/dev/null; then
  chmod -R a+rX "$probe"
  as_user "$member" "$tmp/home-member" QT_QPA_PLATFORM=offscreen QT_PLUGIN_PATH="$probe/plugins" \
    QT_STYLE_OVERRIDE=probe PROBE_OUT="$lab_out/plugin.caps" timeout 8 torvane >/dev/null 2>&1 || true
  if [ -s "$lab_out/plugin.caps" ]; then
    cat "$lab_out/plugin.caps"
    check "a QT_PLUGIN_PATH plugin in Torvane gets no capability" \
      bash -c "! grep -E '^Cap(Eff|Prm|Amb):' '$lab_out/plugin.caps' | grep -v ':[[:space:]]*0000000000000000\$' | grep -q ."
  else
    bad "Torvane loaded the member's style plugin"
  fi
else
  bad "the probe style plugin builds"
fi

# XDG_DATA_HOME wins over the default.
as_user "$member" "$tmp/home-member" XDG_DATA_HOME="$tmp/home-member/xdg" torvane-cli devices >/dev/null \
  || bad "torvane-cli devices with XDG_DATA_HOME"
check "XDG_DATA_HOME/torvane holds the database" test -s "$tmp/home-member/xdg/torvane/DB/Torvane.db"

# ---- Removed, then purged ----
check "dpkg -r" dpkg -r torvane
left=$( (ls -d /usr/lib/torvane /usr/share/torvane /usr/share/doc/torvane /usr/bin/torvane* \
           /usr/share/applications/torvane.desktop /usr/share/icons/hicolor/*/apps/torvane.* \
           /usr/share/man/man1/torvane* 2>/dev/null) || true)
check "no package files left${left:+: $left}" test -z "$left"
check "dpkg --purge" dpkg --purge torvane
check "package gone" bash -c '! dpkg -s torvane >/dev/null 2>&1'
check "group torvane removed" bash -c '! getent group torvane'
check "no permission overrides left" bash -c '! dpkg-statoverride --list | grep -q /usr/lib/torvane'
check "the user's home stays" test -s "$home/DB/Torvane.db"

[ "$fail" -eq 0 ] && echo "package test: all checks passed" || echo "package test: some checks failed" >&2
exit "$fail"
