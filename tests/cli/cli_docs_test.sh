#!/usr/bin/env bash
# torvane-cli's manual page and bash completion as the build writes them from
# the declared commands: the page renders with man(1) without a warning and
# holds every command and option; bash completes commands, options and their
# values with the script sourced into a real bash.
# Usage: cli_docs_test.sh BUILD_DIR
set -uo pipefail
build=${1:?usage: cli_docs_test.sh BUILD_DIR}
page=$build/doc/torvane-cli.1
completion=$build/doc/torvane-cli.bash
cli=$build/bin/torvane-cli
fail=0
ok() { echo "ok: $*"; }
bad() { echo "FAIL: $*" >&2; fail=1; }

# ---- The manual page ----
warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
[ -z "$warnings" ] && ok "man --warnings: none" || bad "man --warnings: $warnings"
text=$(MANWIDTH=80 man -l "$page" 2>/dev/null)  # man leaves out the overstriking into a pipe
commands=$("$cli" --help | sed -n '/^Commands:/,/^$/p' | awk 'NR > 1 && NF {print $1}')
[ -n "$commands" ] || bad "no commands in torvane-cli --help"
for c in $commands; do
  grep -q "^   $c\$" <<<"$text" && ok "page has the command $c" || bad "page has the command $c"
  # Every option of the command's help is on the page, by its long name.
  for o in $("$cli" help "$c" | grep -oE '^ +(-[a-z], )?--[a-z0-9-]+' | grep -oE -- '--[a-z0-9-]+'); do
    grep -q -- "$o" <<<"$text" || bad "page lacks $o of $c"
  done
done
for t in "--format" "EXIT STATUS" "site.csv" "--progress" "--quiet"; do
  grep -q -- "$t" <<<"$text" && ok "page says $t" || bad "page says $t"
done
long=$(awk 'length > 80' <<<"$text")
[ -z "$long" ] && ok "page fits 80 columns" || bad "lines past 80 columns: $long"

# ---- help COMMAND is --help of the command ----
for c in $commands; do
  [ "$("$cli" help "$c")" = "$("$cli" "$c" --help)" ] || bad "help $c differs from $c --help"
done
[ "$("$cli" help)" = "$("$cli" --help)" ] && ok "help: the program's help" || bad "help: the program's help"
err=$("$cli" help nosuch 2>&1 >/dev/null); rc=$?
[ $rc -eq 2 ] && grep -q "unknown command 'nosuch'" <<<"$err" && ok "help nosuch: status 2, says why" \
  || bad "help nosuch: status $rc, $err"

# ---- The bash completion ----
# Completes the words of a command line whose last word is being typed.
complete_line() {
  bash --norc --noprofile -c '
    source "$1"; shift
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
    _torvane_cli
    printf "%s\n" "${COMPREPLY[@]}" | sort' _ "$completion" "$@"
}
expect() { # $1 = label, $2 = wanted words (sorted, space-separated), rest = the line
  local label=$1 want=$2; shift 2
  local got
  got=$(complete_line "$@" | tr '\n' ' ' | sed 's/ $//')
  [ "$got" = "$want" ] && ok "complete $label" || bad "complete $label: wanted [$want], got [$got]"
}
expect "commands" "$(sort <<<"$commands" | tr '\n' ' ' | sed 's/ $//')" torvane-cli ""
expect "a command's start" "devices discover" torvane-cli d
expect "an option of the command" "--format" torvane-cli devices --for
expect "format names" "csv json table" torvane-cli discover --format ""
expect "after a program option's value" "list" torvane-cli --home /tmp pool l
expect "help's commands" "request reset" torvane-cli help re
expect "no words for a number" "" torvane-cli discover --wait ""
expect "an option after a flag" "--dns1 --dns2" torvane-cli set-ip --all --dhcp --dn
expect "a command after a flag" "devices" torvane-cli --quiet dev
dir=$(mktemp -d); touch "$dir/fw.rom"
expect "a file for --firmware" "$dir/fw.rom" torvane-cli upgrade --firmware "$dir/f"
rm -rf "$dir"

[ "$fail" -eq 0 ] && echo "docs test: all checks passed"
exit "$fail"
