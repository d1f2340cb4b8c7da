# The tunnel rig's network and servers, sourced by run-cases.
#
#   client namespace "cli"                     server namespace "srv"
#   veth-c 192.0.2.2/24  <---- veth pair ---->  veth-s 192.0.2.1/24 (the physical gateway)
#   default via 192.0.2.1 (proto dhcp,          dummy "servers": the servers' addresses
#   metric 100, as a desktop has it)
#   xl2tpd of the system on UDP 1701
#
#   203.0.113.10  pptpd: MS-CHAPv2 and MPPE-128 required      tunnel 198.51.100.1 / .10-.19
#   203.0.113.11  pptpd: MS-CHAPv2, no encryption             tunnel 198.51.100.2 / .20-.29
#   203.0.113.12  pptpd whose pppd takes PAP only              tunnel 198.51.100.3 / .30-.39
#   203.0.113.13  xl2tpd LNS: CHAP, no IPsec                   tunnel 198.51.100.4 / .40-.49
#   203.0.113.14  takes the PPTP control connection and never answers
#   203.0.113.15  pptpd whose call loses its control connection as soon as it starts
#   203.0.113.20  the back end (master node; its route address)
#   203.0.113.99  nobody listens
#   port 9000 on every server address swallows what it is sent
#
# The cases get these as RIG_* environment variables.
#
# The servers read their PPP files from /etc/netns/srv/ppp, which `ip netns exec srv`
# mounts over /etc/ppp, so the client's /etc/ppp holds only what the client writes.

RIG_USER=rig-user
RIG_PASSWORD='s3cret pass'
SERVER_MPPE=203.0.113.10
SERVER_PLAIN=203.0.113.11
SERVER_PAP=203.0.113.12
SERVER_L2TP=203.0.113.13
SERVER_SILENT=203.0.113.14
SERVER_CUT=203.0.113.15
BACKEND=203.0.113.20
NOBODY=203.0.113.99
GATEWAY=192.0.2.1
CLIENT=192.0.2.2
PEER_DNS1=198.51.100.53
PEER_DNS2=198.51.100.54
RIG_RUN=/run/rig
SERVER_LOGS=$RIG_RESULTS/servers
SINK_PORT=9000
export RIG_USER RIG_PASSWORD RIG_SERVER_MPPE=$SERVER_MPPE RIG_SERVER_PLAIN=$SERVER_PLAIN \
    RIG_SERVER_PAP=$SERVER_PAP RIG_SERVER_L2TP=$SERVER_L2TP RIG_SERVER_SILENT=$SERVER_SILENT \
    RIG_SERVER_CUT=$SERVER_CUT RIG_NOBODY=$NOBODY RIG_BACKEND=$BACKEND RIG_GATEWAY=$GATEWAY \
    RIG_PHYSICAL=veth-c RIG_SINK_PORT=$SINK_PORT RIG_PEER_DNS1=$PEER_DNS1 RIG_PEER_DNS2=$PEER_DNS2

in_srv() { ip netns exec srv "$@"; }
in_cli() { ip netns exec cli "$@"; }

rig_network() {
    mkdir -p "$RIG_RUN" "$SERVER_LOGS"
    modprobe -a ppp_generic ppp_async ppp_synctty ppp_mppe ppp_deflate bsd_comp \
        veth dummy
    ip netns add srv
    ip netns add cli
    ip link add veth-c type veth peer name veth-s
    ip link set veth-c netns cli
    ip link set veth-s netns srv
    in_srv ip link set lo up
    in_srv ip addr add "$GATEWAY/24" dev veth-s
    in_srv ip link set veth-s up
    in_srv ip link add servers type dummy
    for address in $SERVER_MPPE $SERVER_PLAIN $SERVER_PAP $SERVER_L2TP $SERVER_SILENT $SERVER_CUT \
        $BACKEND $NOBODY; do
        in_srv ip addr add "$address/32" dev servers
    done
    in_srv ip link set servers up
    in_srv sysctl -qw net.ipv4.ip_forward=1
    in_cli ip link set lo up
    in_cli ip addr add "$CLIENT/24" dev veth-c
    in_cli ip link set veth-c up
    in_cli ip route add default via "$GATEWAY" dev veth-c proto dhcp src "$CLIENT" metric 100
    # The resolver the client starts with; the tunnel's servers offer others.
    printf 'nameserver 192.0.2.53\nsearch rig.test\noptions timeout:1 attempts:1\n' >/etc/resolv.conf
}

# The server side's /etc/ppp.
rig_server_ppp_files() {
    local ppp=/etc/netns/srv/ppp
    mkdir -p "$ppp"
    : >"$ppp/options"
    {
        echo "# client server secret addresses"
        printf '"%s" rig-mppe "%s" *\n' "$RIG_USER" "$RIG_PASSWORD"
        printf '"%s" rig-plain "%s" *\n' "$RIG_USER" "$RIG_PASSWORD"
        printf '"%s" rig-l2tp "%s" *\n' "$RIG_USER" "$RIG_PASSWORD"
        printf '"%s" rig-cut "%s" *\n' "$RIG_USER" "$RIG_PASSWORD"
    } >"$ppp/chap-secrets"
    printf '"%s" rig-pap "%s" *\n' "$RIG_USER" "$RIG_PASSWORD" >"$ppp/pap-secrets"
    chmod 600 "$ppp/chap-secrets" "$ppp/pap-secrets"
    local common="nodefaultroute
noproxyarp
nobsdcomp
nodeflate
novj
novjccomp
nologfd
ms-dns $PEER_DNS1
ms-dns $PEER_DNS2
lcp-echo-interval 2
lcp-echo-failure 3"
    printf '%s\nname rig-mppe\nauth\nrefuse-pap\nrefuse-chap\nrefuse-mschap\nrequire-mschap-v2\nrequire-mppe-128\nlogfile %s\n' \
        "$common" "$SERVER_LOGS/pppd-mppe.log" >"$ppp/options.mppe"
    printf '%s\nname rig-plain\nauth\nrefuse-pap\nrefuse-chap\nrefuse-mschap\nrequire-mschap-v2\nnomppe\nnoccp\nlogfile %s\n' \
        "$common" "$SERVER_LOGS/pppd-plain.log" >"$ppp/options.plain"
    printf '%s\nname rig-pap\nauth\nrequire-pap\nrefuse-chap\nrefuse-mschap\nrefuse-mschap-v2\nnomppe\nnoccp\nlogfile %s\n' \
        "$common" "$SERVER_LOGS/pppd-pap.log" >"$ppp/options.pap"
    printf '%s\nname rig-l2tp\nauth\nrefuse-pap\nrequire-mschap-v2\nlogfile %s\n' \
        "$common" "$SERVER_LOGS/pppd-l2tp.log" >"$ppp/options.l2tp"
    printf '%s\nname rig-cut\nauth\nrequire-mschap-v2\nlogfile %s\n' \
        "$common" "$SERVER_LOGS/pppd-cut.log" >"$ppp/options.cut"
}

# pptpd NAME ADDRESS LOCAL-IP REMOTE-RANGE [PPP-PROGRAM]
rig_pptpd() {
    local name=$1 address=$2 local_ip=$3 remote=$4 program=${5:-/usr/sbin/pppd}
    cat >"$RIG_RUN/pptpd-$name.conf" <<CONF
option /etc/ppp/options.$name
localip $local_ip
remoteip $remote
listen $address
ppp $program
CONF
    in_srv pptpd -c "$RIG_RUN/pptpd-$name.conf" -p "$RIG_RUN/pptpd-$name.pid" -l "$address"
}

rig_xl2tpd_lns() {
    mkdir -p "$RIG_RUN/xl2tpd-lns"
    cat >"$RIG_RUN/xl2tpd-lns.conf" <<CONF
[global]
listen-addr = $SERVER_L2TP
port = 1701
[lns default]
ip range = 198.51.100.40-198.51.100.49
local ip = 198.51.100.4
require chap = yes
refuse pap = yes
require authentication = yes
name = rig-l2tp
pppoptfile = /etc/ppp/options.l2tp
length bit = yes
CONF
    : >"$RIG_RUN/xl2tpd-lns.secrets"
    in_srv xl2tpd -D -c "$RIG_RUN/xl2tpd-lns.conf" -s "$RIG_RUN/xl2tpd-lns.secrets" \
        -p "$RIG_RUN/xl2tpd-lns.pid" -C "$RIG_RUN/xl2tpd-lns/control" \
        >"$SERVER_LOGS/xl2tpd-lns.log" 2>&1 &
}

# The client machine's own xl2tpd service, as installing the package starts it.
rig_system_xl2tpd() {
    mkdir -p /run/xl2tpd
    in_cli xl2tpd -c /etc/xl2tpd/xl2tpd.conf -p /run/xl2tpd.pid -C /run/xl2tpd/l2tp-control
}

# Takes TCP connections on ADDRESS:PORT and never answers them.
rig_silent_server() {
    in_srv python3 -c '
import socket, sys
listener = socket.socket()
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind((sys.argv[1], int(sys.argv[2])))
listener.listen(8)
held = []
while True:
    held.append(listener.accept()[0])
' "$1" "$2" &
}

rig_servers() {
    # pptpd, pptp and pppd log through syslog.
    busybox syslogd -n -O "$SERVER_LOGS/syslog.log" &
    rig_server_ppp_files
    rig_pptpd mppe "$SERVER_MPPE" 198.51.100.1 198.51.100.10-19
    rig_pptpd plain "$SERVER_PLAIN" 198.51.100.2 198.51.100.20-29
    rig_pptpd pap "$SERVER_PAP" 198.51.100.3 198.51.100.30-39
    # Its "pppd" ends the call's control connection (its parent) as soon as it starts.
    printf '#!/bin/sh\nkill $PPID\nsleep 5\n' >"$RIG_RUN/cut-ppp"
    chmod +x "$RIG_RUN/cut-ppp"
    rig_pptpd cut "$SERVER_CUT" 198.51.100.5 198.51.100.50-59 "$RIG_RUN/cut-ppp"
    rig_silent_server "$SERVER_SILENT" 1723
    printf '#!/bin/sh\nexec cat >/dev/null\n' >"$RIG_RUN/sink"
    chmod +x "$RIG_RUN/sink"
    in_srv busybox nc -ll -p "$SINK_PORT" -e "$RIG_RUN/sink" &
    rig_xl2tpd_lns
    rig_system_xl2tpd
}

# Whether every server listens.
rig_servers_listen() {
    local listening
    listening=$(in_srv ss -lntu)
    for wanted in "$SERVER_MPPE:1723" "$SERVER_PLAIN:1723" "$SERVER_PAP:1723" "$SERVER_CUT:1723" \
        "$SERVER_SILENT:1723" "$SERVER_L2TP:1701" "*:$SINK_PORT"; do
        grep -qF " $wanted " <<<"$listening" || return 1
    done
    in_cli ss -lnu | grep -qF '0.0.0.0:1701 '
}

# Waits up to $2 seconds for the command in the remaining arguments to succeed.
rig_wait_for() {
    local seconds=$1
    shift
    local deadline=$(($(date +%s) + seconds))
    until "$@" >/dev/null 2>&1; do
        (($(date +%s) < deadline)) || return 1
        sleep 0.2
    done
}

# NetworkManager with its PPTP and L2TP plugins on the guest's system bus, managing the
# client namespace's veth-c as a desktop's NetworkManager manages its network card:
#   rig_start_networkmanager [USER]   (USER defaults to nobody)
# polkitd answers USER for NetworkManager's actions as the installed policy answers an
# active local session (allow_active), so USER may do what a desktop user may and no
# more. NetworkManager sees a read-only /sys, so it takes links as initialised without
# udev; it reaches VPN connections only from a connection it activated itself, hence the
# in-memory "base" connection on veth-c (the rig's addresses, gateway and metric). DNS is
# left alone (dns=none). Logs: $SERVER_LOGS/{dbus,polkitd,NetworkManager}.log. Answers
# non-zero, with the reason on standard error, when something did not come up.
rig_start_networkmanager() {
    local user=${1:-nobody}
    mkdir -p /run/dbus /etc/polkit-1/rules.d /etc/NetworkManager/conf.d
    dbus-daemon --system --nofork >"$SERVER_LOGS/dbus.log" 2>&1 &
    if ! rig_wait_for 10 test -S /run/dbus/system_bus_socket; then
        echo "rig: the system bus did not start" >&2
        return 1
    fi

    python3 - "$user" >/etc/polkit-1/rules.d/50-rig-desktop-user.rules <<'PY' || return 1
import sys
import xml.etree.ElementTree as tree

results = {"yes": "YES", "no": "NO", "auth_admin": "AUTH_ADMIN",
           "auth_admin_keep": "AUTH_ADMIN_KEEP", "auth_self": "AUTH_SELF",
           "auth_self_keep": "AUTH_SELF_KEEP"}
policy = tree.parse("/usr/share/polkit-1/actions/org.freedesktop.NetworkManager.policy")
cases = []
for action in policy.getroot().iter("action"):
    active = action.find("defaults/allow_active")
    if active is not None and active.text.strip() in results:
        cases.append('        "%s": polkit.Result.%s,' % (action.get("id"), results[active.text.strip()]))
print("polkit.addRule(function(action, subject) {")
print('    if (subject.user != "%s")' % sys.argv[1])
print("        return polkit.Result.NOT_HANDLED;")
print("    var activeSession = {\n%s\n    };" % "\n".join(cases))
print("    return activeSession[action.id] || polkit.Result.NOT_HANDLED;")
print("});")
PY
    /usr/lib/polkit-1/polkitd --no-debug >"$SERVER_LOGS/polkitd.log" 2>&1 &
    if ! rig_wait_for 10 rig_bus_has org.freedesktop.PolicyKit1; then
        echo "rig: polkitd did not come up" >&2
        return 1
    fi

    cat >/etc/NetworkManager/NetworkManager.conf <<CONF
[main]
plugins=keyfile
dns=none
rc-manager=unmanaged
hostname-mode=none
no-auto-default=*
[logging]
level=INFO
[device-rig-physical]
match-device=interface-name:veth-c
managed=1
CONF
    in_cli sh -c 'mount -o remount,ro /sys && exec /usr/sbin/NetworkManager --no-daemon --debug' \
        >"$SERVER_LOGS/NetworkManager.log" 2>&1 &
    if ! rig_wait_for 30 rig_networkmanager_running; then
        echo "rig: NetworkManager did not finish starting" >&2
        return 1
    fi
    nmcli connection add type ethernet ifname veth-c con-name base ipv4.method manual \
        ipv4.addresses "$CLIENT/24" ipv4.gateway "$GATEWAY" ipv4.route-metric 100 \
        ipv6.method disabled save no >/dev/null || return 1
    nmcli --wait 30 connection up base >/dev/null
}

# Whether a program owns the name on the system bus.
rig_bus_has() {
    dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner "string:$1" | grep -q 'boolean true'
}

rig_networkmanager_running() {
    [[ $(nmcli -t -f RUNNING general 2>/dev/null) == running ]]
}
