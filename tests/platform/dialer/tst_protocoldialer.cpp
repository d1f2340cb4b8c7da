/*
 * Checks ProtocolDialer, which forwards each entry's calls to the Dialer that a selector picks
 * from the entry's VpnStrategy. init rebuilds everything before each test: a SimulatedDialer for
 * PPTP whose dials connect after 40 ms, and an UnavailableDialer for every other strategy that
 * refuses with a fixed text. The tests follow an entry through writing, dialing, status, hang-up
 * and deletion, check that refusal text comes from the refusing dialer, and check that rewriting
 * an entry under another strategy moves it between dialers.
 */
#include "platform/dialer/ProtocolDialer.h"
#include "platform/dialer/SimulatedDialer.h"
#include "platform/dialer/UnavailableDialer.h"

#include <QTest>

using platform::ConnectionHandle;
using platform::DialEntry;
using platform::ProtocolDialer;
using platform::SimulatedDialer;
using platform::UnavailableDialer;
using platform::VpnStrategy;
namespace Errors = platform::DialerErrors;
namespace States = platform::DialStates;
using namespace std::chrono_literals;

namespace {

// The entries built here differ only in strategy, so the rewrite test can expect the same host
// back after the move.
DialEntry entryFor(VpnStrategy strategy)
{
    DialEntry entry;
    entry.strategy = strategy;
    entry.host = u"192.0.2.7";
    return entry;
}

} // namespace

// PPTP through a simulated dialer, L2TP through one that cannot dial.
class tst_ProtocolDialer : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void entriesAndDialsGoToTheirProtocolsDialer();
    void refusalTextComesFromTheDialerThatRefused();
    void rewritingUnderAnotherProtocolMovesTheEntry();

private:
    std::unique_ptr<SimulatedDialer> m_pptp;
    std::unique_ptr<UnavailableDialer> m_l2tp;
    std::unique_ptr<ProtocolDialer> m_dialer;
};

void tst_ProtocolDialer::init()
{
    m_pptp = std::make_unique<SimulatedDialer>();
    // The simulated connection reaches Connected 40 ms after dialing, which the QTRY_COMPARE in
    // the first test waits for.
    SimulatedDialer::Outcome outcome;
    outcome.after = 40ms;
    m_pptp->setOutcome(outcome);
    m_l2tp = std::make_unique<UnavailableDialer>(
        [](VpnStrategy) { return std::u16string(u"请安装 network-manager-l2tp"); });
    // PptpOnly goes to the simulated dialer and every other strategy to the unavailable one;
    // capturing this makes the selector read the members at call time.
    m_dialer = std::make_unique<ProtocolDialer>([this](VpnStrategy strategy) -> platform::Dialer & {
        if (strategy == VpnStrategy::PptpOnly)
            return *m_pptp;
        return *m_l2tp;
    });
}

void tst_ProtocolDialer::entriesAndDialsGoToTheirProtocolsDialer()
{
    // Zero is the success code throughout these checks.
    QCOMPARE(m_dialer->writeEntry(u"first", entryFor(VpnStrategy::PptpOnly)), 0u);
    QCOMPARE(m_dialer->writeCredentials(u"first", {u"alice", u"secret"}), 0u);
    QVERIFY(m_pptp->entry(u"first").has_value());
    QCOMPARE(m_pptp->credentials(u"first")->user, std::u16string(u"alice"));
    // The name is now taken in the PPTP dialer, so the wrapper reports EntryExists for it.
    QCOMPARE(m_dialer->validateEntryName(u"first"), Errors::EntryExists);
    QCOMPARE(m_dialer->validateEntryName(u"other"), 0u);
    QCOMPARE(m_dialer->validateEntryName(u"-bad"), Errors::InvalidName);

    // A connection the simulated dialer made first, so the handles differ.
    ConnectionHandle inner = 0;
    QCOMPARE(m_pptp->dial(u"first", inner), 0u);
    m_pptp->hangUp(inner, 100ms);

    ConnectionHandle handle = 0;
    QCOMPARE(m_dialer->dial(u"first", handle), 0u);
    // The wrapper hands out handle 1 even though the simulated dialer has already issued one, so a
    // handle the wrapper returns is its own.
    QCOMPARE(handle, ConnectionHandle(1));
    QTRY_COMPARE(m_dialer->connectState(), States::Connected);
    m_dialer->refreshStatus(handle);
    QCOMPARE(m_dialer->connectState(), States::Connected);
    std::u16string address;
    QCOMPARE(m_dialer->tunnelAddress(handle, address), 0u);
    QCOMPARE(address, std::u16string(u"10.8.0.2"));
    QCOMPARE(m_dialer->firstActiveConnection()->handle, handle);
    QCOMPARE(m_dialer->firstActiveConnection()->entryName, std::u16string(u"first"));

    // Hanging up through the wrapper must also end the inner connection; refreshing afterwards
    // gives NoConnection.
    m_dialer->hangUp(handle, 100ms);
    QVERIFY(!m_pptp->firstActiveConnection());
    m_dialer->refreshStatus(handle);
    QCOMPARE(m_dialer->connectState(), std::uint16_t(Errors::NoConnection));
    QCOMPARE(m_dialer->deleteEntry(u"first"), 0u);
    QVERIFY(!m_pptp->entry(u"first"));
    // Deleting twice fails the second time with CannotFindEntry.
    QCOMPARE(m_dialer->deleteEntry(u"first"), Errors::CannotFindEntry);
}

void tst_ProtocolDialer::refusalTextComesFromTheDialerThatRefused()
{
    QCOMPARE(m_dialer->writeEntry(u"second", entryFor(VpnStrategy::L2tpOnly)), 0u);
    QCOMPARE(m_dialer->writeCredentials(u"second", {u"bob", u"secret"}), 0u);
    ConnectionHandle handle = 0;
    // The refusal leaves the handle at 0 and becomes the wrapper's connect state.
    QCOMPARE(m_dialer->dial(u"second", handle), Errors::DeviceNotAvailable);
    QCOMPARE(handle, ConnectionHandle(0));
    QCOMPARE(m_dialer->connectState(), std::uint16_t(Errors::DeviceNotAvailable));
    // Both the error text and the status text must be the refusing dialer's own string.
    QCOMPARE(m_dialer->errorText(Errors::DeviceNotAvailable),
             std::u16string(u"请安装 network-manager-l2tp"));
    QCOMPARE(m_dialer->statusText(), std::u16string(u"请安装 network-manager-l2tp"));
    QVERIFY(!m_dialer->firstActiveConnection());
    QCOMPARE(m_dialer->deleteEntry(u"second"), 0u);
}

void tst_ProtocolDialer::rewritingUnderAnotherProtocolMovesTheEntry()
{
    QCOMPARE(m_dialer->writeEntry(u"third", entryFor(VpnStrategy::PptpOnly)), 0u);
    // Rewriting under L2tpOnly removes the entry from the PPTP dialer and stores it in the L2TP
    // one, where the name then counts as taken.
    QCOMPARE(m_dialer->writeEntry(u"third", entryFor(VpnStrategy::L2tpOnly)), 0u);
    QVERIFY(!m_pptp->entry(u"third"));
    QCOMPARE(m_l2tp->validateEntryName(u"third"), Errors::EntryExists);
    std::u16string host;
    QCOMPARE(m_dialer->entryHost(u"third", host), 0u);
    QCOMPARE(host, std::u16string(u"192.0.2.7"));
}

QTEST_GUILESS_MAIN(tst_ProtocolDialer)

#include "tst_protocoldialer.moc"
