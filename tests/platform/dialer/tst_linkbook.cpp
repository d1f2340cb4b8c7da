/*
 * Exercises LinkBook, the record of dials a dialer keeps. open() hands out a handle. progress()
 * and fail() report a dial's steps and return whether the report was taken, and connectState() and
 * statusText() show the last report that was taken. refresh() rewrites the state word from a
 * link's phase, and firstActive() gives a connected link or nothing. Each test follows one handle
 * through failure, drop, closing or reuse.
 */
#include "platform/dialer/LinkBook.h"

#include <QTest>

using platform::ConnectionHandle;
using platform::LinkBook;
namespace Errors = platform::DialerErrors;
namespace States = platform::DialStates;

// The rules every dialer relies on: reports after a hang-up change nothing, a failure
// after Connected is a drop that only a status query shows, handles are never reused.
class tst_LinkBook : public QObject
{
    Q_OBJECT

private slots:
    void dialReportsMoveTheStateWord();
    void failureAfterConnectedIsADrop();
    void closingLinksIgnoreReports();
    void handlesAreNeverReused();
};

void tst_LinkBook::dialReportsMoveTheStateWord()
{
    LinkBook book;
    const ConnectionHandle handle = book.open(u"entry");
    // A freshly opened link starts at OpenPort.
    QCOMPARE(book.connectState(), States::OpenPort);
    QVERIFY(book.progress(handle, States::Authenticate));
    QCOMPARE(book.connectState(), States::Authenticate);
    QVERIFY(book.fail(handle, Errors::AuthenticationFailure, u"refused (pppd)"));
    // Error codes share the 16-bit state word with the progress states, hence the cast for the
    // comparison.
    QCOMPARE(book.connectState(), std::uint16_t(Errors::AuthenticationFailure));
    QCOMPARE(book.statusText(), std::u16string(u"refused (pppd)"));
    // A failed dial stays failed; later reports do not revive it.
    QVERIFY(!book.progress(handle, States::Connected));
    // refresh keeps a failure code as it is; only a drop after Connected is turned into
    // NoConnection.
    book.refresh(handle);
    QCOMPARE(book.connectState(), std::uint16_t(Errors::AuthenticationFailure));
    QVERIFY(!book.firstActive());
}

void tst_LinkBook::failureAfterConnectedIsADrop()
{
    LinkBook book;
    const ConnectionHandle handle = book.open(u"entry");
    QVERIFY(book.progress(handle, States::Connected));
    QCOMPARE(book.phase(handle), LinkBook::Phase::Connected);
    QCOMPARE(book.firstActive()->handle, handle);
    QVERIFY(book.fail(handle, Errors::RemoteDisconnected));
    // The drop is taken but not written to the state word; only the phase changes, and the next
    // refresh turns it into NoConnection.
    QCOMPARE(book.connectState(), States::Connected); // progress reports end at Connected
    QCOMPARE(book.phase(handle), LinkBook::Phase::Dropped);
    QVERIFY(!book.firstActive());
    book.refresh(handle);
    QCOMPARE(book.connectState(), std::uint16_t(Errors::NoConnection));
}

void tst_LinkBook::closingLinksIgnoreReports()
{
    LinkBook book;
    const ConnectionHandle handle = book.open(u"entry");
    QVERIFY(book.progress(handle, States::Authenticate));
    // A closing link is no longer active and its failure reports are refused, so the state word
    // keeps Authenticate.
    book.beginClosing(handle);
    QVERIFY(!book.firstActive());
    QVERIFY(!book.fail(handle, Errors::PortDisconnected));
    QCOMPARE(book.connectState(), States::Authenticate);
    book.close(handle);
    QVERIFY(!book.progress(handle, States::Connected));
    book.refresh(handle);
    QCOMPARE(book.connectState(), std::uint16_t(Errors::NoConnection));
    // refuse() sets an error code and text without any handle, for a dial that got no link at all.
    book.refuse(Errors::DeviceNotAvailable, u"nothing to dial with");
    QCOMPARE(book.connectState(), std::uint16_t(Errors::DeviceNotAvailable));
    QCOMPARE(book.statusText(), std::u16string(u"nothing to dial with"));
}

void tst_LinkBook::handlesAreNeverReused()
{
    LinkBook book;
    const ConnectionHandle first = book.open(u"one");
    book.close(first);
    const ConnectionHandle second = book.open(u"two");
    // Handle zero is never given out, and the closed first handle is not given again.
    QVERIFY(second != first && second != 0);
    QCOMPARE(*book.entryName(second), std::u16string(u"two"));
    QVERIFY(!book.entryName(first));
}

QTEST_GUILESS_MAIN(tst_LinkBook)

#include "tst_linkbook.moc"
