// A client that dials and then only waits, for the rig's cases that SIGKILL a client in
// the middle of a dial or of a link: tunnel_dial_and_wait SERVER pptp|l2tp. Says "dialling"
// once dial() has started, and "connected" once the link is up (and, as the client does
// then, has deleted its entry); it never hangs up. A dial that fails ends it.
#include "TunnelRig.h"

#include "platform/dialer/PppdDialer.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

int main(int argc, char **argv)
{
    if (argc != 3 || (std::strcmp(argv[2], "pptp") != 0 && std::strcmp(argv[2], "l2tp") != 0)) {
        std::fprintf(stderr, "usage: tunnel_dial_and_wait SERVER pptp|l2tp\n");
        return 2;
    }
    tunnelrig::Rig rig;
    QString whyNot;
    if (!tunnelrig::Rig::fromEnvironment(rig, whyNot)) {
        std::fprintf(stderr, "%s\n", qPrintable(whyNot));
        return 2;
    }
    platform::PppdDialer dialer(tunnelrig::dialerOptions());
    const std::u16string name = u"Rig line";
    platform::DialEntry entry;
    entry.strategy = std::strcmp(argv[2], "l2tp") == 0 ? platform::VpnStrategy::L2tpOnly
                                                       : platform::VpnStrategy::PptpOnly;
    entry.host = QString::fromUtf8(argv[1]).toStdU16String();
    platform::ConnectionHandle handle = 0;
    if (dialer.writeEntry(name, entry) != 0 ||
        dialer.writeCredentials(name, {rig.user.toStdU16String(), rig.password.toStdU16String()}) !=
            0 ||
        dialer.dial(name, handle) != 0) {
        std::fprintf(stderr, "the dial did not start\n");
        return 1;
    }
    std::printf("dialling\n");
    std::fflush(stdout);
    bool connected = false;
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const std::uint16_t state = dialer.connectState();
        if (state > 600 && state <= 1000) {
            std::printf("failed with %u\n", unsigned(state));
            return 1;
        }
        if (!connected && state == platform::DialStates::Connected) {
            connected = true;
            dialer.deleteEntry(name);
            std::printf("connected\n");
            std::fflush(stdout);
        }
    }
}
