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
#   203.0.113.14  pptpd: answers LCP, never authenticates
#   203.0.113.20  the back end (master node; its route address)
#   203.0.113.99  nobody listens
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
BACKEND=203.0.113.20
NOBODY=203.0.113.99
GATEWAY=192.0.2.1
CLIENT=192.0.2.2
PEER_DNS1=198.51.100.53
PEER_DNS2=198.51.100.54
RIG_RUN=/run/rig
SERVER_LOGS=$RIG_RESULTS/servers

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
    for address in $SERVER_MPPE $SERVER_PLAIN $SERVER_PAP $SERVER_L2TP $SERVER_SILENT $BACKEND; do
        in_srv ip addr add "$address/32" dev servers
    done
    in_srv ip link set servers up
    in_srv sysctl -qw net.ipv4.ip_forward=1
    in_cli ip link set lo up
    in_cli ip addr add "$CLIENT/24" dev veth-c
    in_cli ip link set veth-c up
    in_cli ip route add default via "$GATEWAY" dev veth-c proto dhcp src "$CLIENT" metric 100
    # The resolver the client starts with; the tunnel's servers offer others.
    printf 'nameserver 192.0.2.53\nsearch rig.test\n' >/etc/resolv.conf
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
        printf '"%s" rig-silent "%s" *\n' "$RIG_USER" "$RIG_PASSWORD"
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
    # Asks for MS-CHAPv2 but has no secret for anyone: LCP opens, authentication never ends.
    printf '%s\nname rig-silent\nauth\nrequire-mschap-v2\nchap-restart 30\nchap-max-challenge 1\nlogfile %s\n' \
        "$common" "$SERVER_LOGS/pppd-silent.log" >"$ppp/options.silent"
}

# pptpd NAME ADDRESS LOCAL-IP REMOTE-RANGE
rig_pptpd() {
    local name=$1 address=$2 local_ip=$3 remote=$4
    cat >"$RIG_RUN/pptpd-$name.conf" <<CONF
option /etc/ppp/options.$name
localip $local_ip
remoteip $remote
listen $address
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

rig_servers() {
    # pptpd, pptp and pppd log through syslog.
    busybox syslogd -n -O "$SERVER_LOGS/syslog.log" &
    rig_server_ppp_files
    rig_pptpd mppe "$SERVER_MPPE" 198.51.100.1 198.51.100.10-19
    rig_pptpd plain "$SERVER_PLAIN" 198.51.100.2 198.51.100.20-29
    rig_pptpd pap "$SERVER_PAP" 198.51.100.3 198.51.100.30-39
    rig_pptpd silent "$SERVER_SILENT" 198.51.100.5 198.51.100.50-59
    rig_xl2tpd_lns
    rig_system_xl2tpd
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
