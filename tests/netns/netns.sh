#!/usr/bin/env bash
# Two private network namespaces joined by a veth pair, for running the
# network side of Torvane and the device simulator without touching any real
# adapter.
#
#   "pc"  namespace: interface $PC_IF,  address $PC_IP/24  (192.168.77.1)
#   "lab" namespace: interface $LAB_IF, address $LAB_IP/24 (10.5.5.1)
#
# The two subnets differ on purpose: device traffic is raw frames and must not
# depend on routing. Each side has an on-link route to the other's subnet only
# so that devices can fetch files from the PC (HTTP, TFTP) as on a LAN.
#
# Use as a command:
#   netns.sh run [--] CMD ARGS...   create, run CMD with the variables below
#                                   exported, remove everything afterwards
#                                   (also on failure, SIGINT and SIGTERM)
#   netns.sh up                     create and print the variables (eval-able)
#   netns.sh down PREFIX            remove the namespaces of PREFIX
#   netns.sh sweep                  remove namespaces left by dead owners
# or source it and call netns_up / netns_down yourself:
#   source tests/netns/netns.sh; netns_up; trap netns_down EXIT
#
# Exported: TV_NS_PREFIX PC_NS LAB_NS PC_IF LAB_IF PC_IP LAB_IP PC_MAC
# Inside CMD, run programs with: ip netns exec "$PC_NS" prog ...
#
# Names carry the owner's pid (tvn<pid>x<n>-pc), so parallel runs never collide
# and "sweep" can tell which leftovers belong to processes that are gone.

: "${NETNS_PC_CIDR:=192.168.77.1/24}"
: "${NETNS_LAB_CIDR:=10.5.5.1/24}"

_netns_log() { echo "netns: $*" >&2; }

netns_sweep() {
    local ns pid
    for ns in $(ip netns list 2>/dev/null | awk '{print $1}' | grep -E '^tvn[0-9]+x[0-9]+-(pc|lab)$'); do
        pid=${ns#tvn}
        pid=${pid%%x*}
        if ! kill -0 "$pid" 2>/dev/null; then
            _netns_kill_members "$ns"
            ip netns del "$ns" 2>/dev/null && _netns_log "removed stale $ns"
        fi
    done
}

# Ends every process still running inside a namespace (the simulator, a
# capture) so the namespace and its veth really go away.
_netns_kill_members() {
    local pids
    pids=$(ip netns pids "$1" 2>/dev/null) || return 0
    [ -n "$pids" ] || return 0
    kill -TERM $pids 2>/dev/null
    sleep 0.2
    pids=$(ip netns pids "$1" 2>/dev/null)
    [ -n "$pids" ] && kill -KILL $pids 2>/dev/null
    return 0
}

netns_up() {
    if [ "$(id -u)" -ne 0 ]; then
        _netns_log "needs root (ip netns add)"
        return 1
    fi
    netns_sweep
    local owner=${NETNS_OWNER_PID:-$$}
    local n=0
    while ip netns list | awk '{print $1}' | grep -qx "tvn${owner}x${n}-pc"; do n=$((n + 1)); done
    TV_NS_PREFIX="tvn${owner}x${n}"
    PC_NS="${TV_NS_PREFIX}-pc"
    LAB_NS="${TV_NS_PREFIX}-lab"
    # Interface names are limited to 15 characters.
    local tag
    tag=$(printf '%x%x' "$owner" "$n" | tail -c 10)
    PC_IF="tp${tag}"
    LAB_IF="tl${tag}"
    PC_IP=${NETNS_PC_CIDR%/*}
    LAB_IP=${NETNS_LAB_CIDR%/*}
    export TV_NS_PREFIX PC_NS LAB_NS PC_IF LAB_IF PC_IP LAB_IP
    ip netns add "$PC_NS" || return 1
    if ! { ip netns add "$LAB_NS" &&
           ip link add "$PC_IF" netns "$PC_NS" type veth peer name "$LAB_IF" netns "$LAB_NS" &&
           ip -n "$PC_NS" link set lo up &&
           ip -n "$LAB_NS" link set lo up &&
           ip -n "$PC_NS" addr add "$NETNS_PC_CIDR" dev "$PC_IF" &&
           ip -n "$LAB_NS" addr add "$NETNS_LAB_CIDR" dev "$LAB_IF" &&
           ip -n "$PC_NS" link set "$PC_IF" up &&
           ip -n "$LAB_NS" link set "$LAB_IF" up &&
           ip -n "$PC_NS" route add "${NETNS_LAB_CIDR%.*}.0/24" dev "$PC_IF" &&
           ip -n "$LAB_NS" route add "${NETNS_PC_CIDR%.*}.0/24" dev "$LAB_IF"; }; then
        _netns_log "setup failed"
        netns_down
        return 1
    fi
    # No IPv6 chatter on the link: only what the test sends crosses it.
    ip netns exec "$PC_NS" sysctl -qw net.ipv6.conf.all.disable_ipv6=1 2>/dev/null
    ip netns exec "$LAB_NS" sysctl -qw net.ipv6.conf.all.disable_ipv6=1 2>/dev/null
    PC_MAC=$(ip -n "$PC_NS" -o link show "$PC_IF" | sed -n 's/.*link\/ether \([0-9a-f:]*\).*/\1/p')
    export PC_MAC
    return 0
}

netns_down() {
    local prefix=${1:-$TV_NS_PREFIX}
    [ -n "$prefix" ] || return 0
    local ns
    for ns in "${prefix}-pc" "${prefix}-lab"; do
        if ip netns list | awk '{print $1}' | grep -qx "$ns"; then
            _netns_kill_members "$ns"
            ip netns del "$ns" 2>/dev/null
        fi
    done
    return 0
}

netns_vars() {
    local v
    for v in TV_NS_PREFIX PC_NS LAB_NS PC_IF LAB_IF PC_IP LAB_IP PC_MAC; do
        printf 'export %s=%q\n' "$v" "${!v}"
    done
}

# Sourced: only define the functions.
if [ "${BASH_SOURCE[0]}" != "$0" ]; then
    return 0
fi

case "${1:-}" in
    run)
        shift
        [ "${1:-}" = "--" ] && shift
        [ $# -gt 0 ] || { echo "usage: $0 run [--] CMD ARGS..." >&2; exit 2; }
        netns_up || exit 1
        trap 'netns_down' EXIT
        trap 'exit 130' INT
        trap 'exit 143' TERM
        "$@"
        exit $?
        ;;
    up)
        NETNS_OWNER_PID=${NETNS_OWNER_PID:-$PPID}
        netns_up || exit 1
        netns_vars
        ;;
    down)
        [ -n "${2:-}" ] || { echo "usage: $0 down PREFIX" >&2; exit 2; }
        netns_down "$2"
        ;;
    sweep)
        netns_sweep
        ;;
    *)
        sed -n '2,27p' "$0" | sed 's/^# \{0,1\}//' >&2
        exit 2
        ;;
esac
