// Figures of real tunnels, in the tunnel rig's guest (scripts/bench-tunnel): the time from
// "连  接" to "连接成功" in the client's window per protocol, and how fast data goes through
// each kind of tunnel compared with the bare link beneath it. The guest runs on QEMU
// without hardware help, so the figures compare the protocols with each other; they are no
// promise for real machines. Reports figures only; exits non-zero when a link fails.
#include "RigClient.h"

#include "app/ClientState.h"
#include "connection/L2tpEnablement.h"
#include "mainwindow/Tfrmmain.h"
#include "platform/dialer/PppdDialer.h"
#include "platform/routing/NetlinkRoutingTable.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kConnects = 5;
constexpr qint64 kTransferBytes = 8 * 1024 * 1024;

struct Spread
{
    qint64 least = 0;
    qint64 median = 0;
    qint64 most = 0;
};

Spread spreadOf(std::vector<qint64> values)
{
    std::sort(values.begin(), values.end());
    return {values.front(), values[values.size() / 2], values.back()};
}

// MB/s of a TCP transfer to the sink behind the address, or -1 when it failed.
double throughput(const QString &address, const QString &port)
{
    QElapsedTimer timer;
    timer.start();
    if (!tunnelrig::sendBytes(address, port, kTransferBytes))
        return -1;
    return double(kTransferBytes) / (1024 * 1024) / (double(timer.elapsed()) / 1000);
}

void disconnect(mainwindow::Tfrmmain &window)
{
    QTest::mouseClick(window.findChild<QPushButton *>(QStringLiteral("btn_disconn")),
                      Qt::LeftButton);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    tunnelrig::Rig rig;
    QString whyNot;
    if (!tunnelrig::Rig::fromEnvironment(rig, whyNot)) {
        std::fprintf(stderr, "bench_tunnel: %s\n", qPrintable(whyNot));
        return 2;
    }
    tunnelrig::BackendInServerNamespace backend(tunnelrig::backendData(rig), rig.backend);
    backend.start();
    if (!backend.waitUntilListening()) {
        std::fprintf(stderr, "bench_tunnel: the back end could not listen\n");
        return 1;
    }

    bool allUp = true;
    std::printf("bench_tunnel: %d connects per protocol, %lld MB per transfer\n", kConnects,
                kTransferBytes / (1024 * 1024));
    std::printf("bare link, to the gateway: %.2f MB/s\n", throughput(rig.gateway, rig.sinkPort));
    for (const bool l2tp : {false, true}) {
        testsupport::TestEnvironment environment(rig.backend, rig.backend);
        platform::PppdDialer dialer{tunnelrig::dialerOptions()};
        platform::NetlinkRoutingTable routing;
        app::services().dialer = &dialer;
        app::services().routing = &routing;
        connection::SeedL2tpSwitch();
        mainwindow::Tfrmmain window([](int) {});
        tunnelrig::logIn(window, false);

        std::vector<qint64> connectTimes;
        double rate = -1;
        for (int round = 0; round < kConnects; ++round) {
            qint64 milliseconds = 0;
            const QString interfaceName = tunnelrig::connectTo(
                window, l2tp ? tunnelrig::L2tpLine : tunnelrig::PptpLine, l2tp, &milliseconds);
            if (interfaceName.isEmpty()) {
                allUp = false;
                break;
            }
            connectTimes.push_back(milliseconds);
            if (round == 0)
                rate = throughput(tunnelrig::peerOf(interfaceName), rig.sinkPort);
            disconnect(window);
        }
        window.FormClose();
        const char *name = l2tp ? "L2TP (CHAP, kernel data path)" : "PPTP (MS-CHAPv2, MPPE-128)";
        if (connectTimes.empty()) {
            std::printf("%s: no link\n", name);
            continue;
        }
        const Spread spread = spreadOf(connectTimes);
        std::printf("%s: \"连  接\" to \"连接成功\" min %lld ms, median %lld ms, max %lld ms "
                    "(%zu connects); throughput %.2f MB/s\n",
                    name, spread.least, spread.median, spread.most, connectTimes.size(), rate);
    }
    backend.quit();
    backend.wait();
    return allUp ? 0 : 1;
}
