/*
 * Checks the line protocol between the client and the probe program by formatting values,
 * comparing the bytes against fixed lines, and parsing them back. Requests, results and greetings
 * each get a round-trip table and a table of lines the parser must refuse. Results also get a
 * table of values the formatter has to bend into a form that parses. ProbeLineReader is fed chunks
 * by hand to check how it splits lines and how an overlong line stops it for good. receiveLines
 * then runs over a seqpacket socket pair and a pipe, so message input and stream input reach the
 * same reader.
 */
#include "platform/icmp/ProbeProtocol.h"

#include <QScopeGuard>
#include <QTest>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

using platform::EchoOptions;
using platform::EchoResult;
using platform::ProbeGreeting;
using platform::ProbeLineReader;
using platform::ProbeRequest;
using platform::ProbeResult;
using Outcome = EchoResult::Outcome;
using namespace std::chrono_literals;

// Registering Outcome lets QTest columns and QFETCH carry the enum, which the result tables rely
// on.
Q_DECLARE_METATYPE(Outcome)

namespace {

// Returns the address as inet_pton leaves it in s_addr, in network byte order; the tests compare
// parsed addresses against this same value, never against a host-order number.
std::uint32_t address(const char *dotted)
{
    in_addr bytes{};
    ::inet_pton(AF_INET, dotted, &bytes);
    return bytes.s_addr;
}

std::string_view withoutNewline(const std::string &line)
{
    // Drops the final character, which every formatter output here ends with as its '\n', since
    // the parsers take a line without its break.
    return std::string_view(line).substr(0, line.size() - 1);
}

} // namespace

// The lines between the client and the probe program: each side's parser takes exactly what
// the other side's formatter gives, and nothing else.
class TestProbeProtocol : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs each slot once per row added by the slot of the same name with _data, and the
    // slot fetches that row's columns by name.
    void requestTravels_data();
    void requestTravels();
    void requestRefused_data();
    void requestRefused();
    void optionsThatFit_data();
    void optionsThatFit();

    void resultTravels_data();
    void resultTravels();
    void resultFormattedAsItCanTravel_data();
    void resultFormattedAsItCanTravel();
    void resultRefused_data();
    void resultRefused();

    void greetingTravels_data();
    void greetingTravels();
    void greetingRefused_data();
    void greetingRefused();

    void linesAcrossChunks();
    void overlongLineStopsTheReader_data();
    void overlongLineStopsTheReader();
    void receivesLinesFromMessages();
    void receivesLinesFromAStream();
};

void TestProbeProtocol::requestTravels_data()
{
    QTest::addColumn<quint32>("id");
    QTest::addColumn<QByteArray>("address");
    QTest::addColumn<int>("dataSize");
    QTest::addColumn<int>("ttl");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<QByteArray>("line");

    // Each row is formatted and must give its line byte for byte; "smallest" and "largest" sit at
    // the edges the parser accepts, such as an id of 4294967295, a data size of 65507 and a
    // timeout of 3600000 ms.
    QTest::newRow("batch test") << 7u << QByteArray("10.77.0.1") << 56 << 64 << 4000
                                << QByteArray("7 10.77.0.1 56 64 4000\n");
    QTest::newRow("speed-test window") << 1u << QByteArray("192.0.2.200") << 32 << 64 << 1000
                                       << QByteArray("1 192.0.2.200 32 64 1000\n");
    QTest::newRow("smallest") << 0u << QByteArray("0.0.0.0") << 0 << 1 << 0
                              << QByteArray("0 0.0.0.0 0 1 0\n");
    QTest::newRow("largest") << 4294967295u << QByteArray("255.255.255.255") << 65507 << 255
                             << 3600000
                             << QByteArray("4294967295 255.255.255.255 65507 255 3600000\n");
}

void TestProbeProtocol::requestTravels()
{
    QFETCH(quint32, id);
    QFETCH(QByteArray, address);
    QFETCH(int, dataSize);
    QFETCH(int, ttl);
    QFETCH(int, timeoutMs);
    QFETCH(QByteArray, line);

    const ProbeRequest request{id, ::address(address.constData()),
                               EchoOptions{dataSize, ttl, std::chrono::milliseconds(timeoutMs)}};
    const std::string formatted = platform::formatProbeRequest(request);
    QCOMPARE(QByteArray::fromStdString(formatted), line);
    // The size bound leaves out the '\n'; the largest row's line is 44 characters before it, so
    // the constant must be at least that.
    QVERIFY(formatted.size() - 1 <= platform::kMaximumProbeRequestLine);

    const std::optional<ProbeRequest> parsed =
        platform::parseProbeRequest(withoutNewline(formatted));
    QVERIFY(parsed);
    QCOMPARE(parsed->id, id);
    QCOMPARE(parsed->address, request.address);
    QCOMPARE(parsed->options.dataSize, dataSize);
    QCOMPARE(parsed->options.ttl, ttl);
    QCOMPARE(parsed->options.timeout.count(), timeoutMs);
}

void TestProbeProtocol::requestRefused_data()
{
    QTest::addColumn<QByteArray>("line");

    // Taking QByteArray by value lets plain literals convert, but such a conversion stops at the
    // first NUL, which is why the NUL row is built with an explicit length.
    const auto row = [](const char *name, QByteArray line) { QTest::newRow(name) << line; };
    row("empty", "");
    row("a field short", "7 10.77.0.1 56 64");
    row("a field more", "7 10.77.0.1 56 64 4000 1");
    row("trailing space", "7 10.77.0.1 56 64 4000 ");
    row("leading space", " 7 10.77.0.1 56 64 4000");
    row("two spaces", "7  10.77.0.1 56 64 4000");
    row("tab", "7\t10.77.0.1 56 64 4000");
    row("carriage return", "7 10.77.0.1 56 64 4000\r");
    // Length 24 covers the 23 characters of the literal plus its terminator, so the bytes after
    // the embedded NUL reach the parser.
    row("NUL inside", QByteArray("7 10.77.0.1\0 56 64 4000", 24));
    // Names are resolved by the client: the program takes addresses only.
    row("host name", "7 localhost 56 64 4000");
    row("three octets", "7 10.77.1 56 64 4000");
    row("five octets", "7 10.77.0.1.2 56 64 4000");
    row("octet beyond 255", "7 10.77.0.256 56 64 4000");
    // Octets are plain decimal from 0 to 255 with no leading zero, exactly four of them, none
    // empty and none in hexadecimal.
    row("octet with a leading zero", "7 10.077.0.1 56 64 4000");
    row("hexadecimal octet", "7 0x0a.77.0.1 56 64 4000");
    row("empty octet", "7 10..0.1 56 64 4000");
    row("trailing dot", "7 10.77.0.1. 56 64 4000");
    row("IPv6", "7 ::1 56 64 4000");
    // 4294967296 is one past the largest 32-bit id, and the id takes neither a sign nor a leading
    // zero.
    row("id beyond 32 bits", "4294967296 10.77.0.1 56 64 4000");
    row("negative id", "-1 10.77.0.1 56 64 4000");
    row("id with a sign", "+7 10.77.0.1 56 64 4000");
    row("id with a leading zero", "07 10.77.0.1 56 64 4000");
    // These rows sit one step past the bounds the round trip accepts: 65508 bytes of data, a TTL
    // outside 1 to 255, and 3600001 ms.
    row("data beyond a datagram", "7 10.77.0.1 65508 64 4000");
    row("TTL 0", "7 10.77.0.1 56 0 4000");
    row("TTL 256", "7 10.77.0.1 56 256 4000");
    row("timeout beyond an hour", "7 10.77.0.1 56 64 3600001");
    // A 21-digit number overflows even a 64-bit integer, so it must be refused rather than wrap
    // into an accepted value.
    row("twenty-one digits", "7 10.77.0.1 56 64 100000000000000000000");
}

void TestProbeProtocol::requestRefused()
{
    QFETCH(QByteArray, line);
    // toStdString keeps embedded NUL bytes, so the NUL row reaches the parser whole.
    QVERIFY(!platform::parseProbeRequest(line.toStdString()));
}

void TestProbeProtocol::optionsThatFit_data()
{
    QTest::addColumn<int>("dataSize");
    QTest::addColumn<int>("ttl");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<bool>("fits");

    // The bounds match the request parser's: -1 and 65508 bytes of data fail, TTL 0 fails, and
    // 3600000 ms fits while one more millisecond does not.
    QTest::newRow("defaults") << 56 << 64 << 4000 << true;
    QTest::newRow("negative data size") << -1 << 64 << 4000 << false;
    QTest::newRow("data beyond a datagram") << 65508 << 64 << 4000 << false;
    QTest::newRow("TTL 0") << 56 << 0 << 4000 << false;
    QTest::newRow("negative timeout") << 56 << 64 << -1 << false;
    QTest::newRow("timeout of an hour") << 56 << 64 << 3600000 << true;
    QTest::newRow("timeout beyond an hour") << 56 << 64 << 3600001 << false;
}

void TestProbeProtocol::optionsThatFit()
{
    QFETCH(int, dataSize);
    QFETCH(int, ttl);
    QFETCH(int, timeoutMs);
    QFETCH(bool, fits);
    QCOMPARE(platform::probeOptionsFit({dataSize, ttl, std::chrono::milliseconds(timeoutMs)}),
             fits);
}

void TestProbeProtocol::resultTravels_data()
{
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<qint64>("elapsedUs");
    QTest::addColumn<int>("error");
    QTest::addColumn<QByteArray>("reason");
    QTest::addColumn<QByteArray>("line");

    // A result line is id, outcome word, elapsed microseconds and errno, then a space and the
    // reason only when the reason is not empty, as the reply rows show.
    QTest::newRow("reply") << Outcome::Reply << qint64(45123) << 0 << QByteArray()
                           << QByteArray("9 reply 45123 0\n");
    QTest::newRow("reply at once")
        << Outcome::Reply << qint64(0) << 0 << QByteArray() << QByteArray("9 reply 0 0\n");
    QTest::newRow("timeout") << Outcome::Timeout << qint64(4000210) << 0
                             << QByteArray("no reply within 4000 ms")
                             << QByteArray("9 timeout 4000210 0 no reply within 4000 ms\n");
    // The errno travels as its number, so ENETUNREACH appears as 101 and EAGAIN as 11 on Linux.
    QTest::newRow("unreachable")
        << Outcome::Unreachable << qint64(0) << ENETUNREACH
        << QByteArray("cannot send an echo to 10.78.1.9: Network is unreachable")
        << QByteArray("9 unreachable 0 101 cannot send an echo to 10.78.1.9: Network is "
                      "unreachable\n");
    QTest::newRow("failure") << Outcome::Failure << qint64(0) << EAGAIN
                             << QByteArray("the send buffer is full")
                             << QByteArray("9 failure 0 11 the send buffer is full\n");
    // Everything after the space that follows the errno is the reason, so its own spaces survive:
    // " x " gives two spaces after 4095, which is also the largest errno accepted, as 4096 is
    // refused below.
    QTest::newRow("reason with spaces at its ends")
        << Outcome::Failure << qint64(0) << 4095 << QByteArray(" x ")
        << QByteArray("9 failure 0 4095  x \n");
}

void TestProbeProtocol::resultTravels()
{
    QFETCH(Outcome, outcome);
    QFETCH(qint64, elapsedUs);
    QFETCH(int, error);
    QFETCH(QByteArray, reason);
    QFETCH(QByteArray, line);

    // The id is fixed at 9 so the rows need only state the result fields.
    ProbeResult result;
    result.id = 9;
    result.result.outcome = outcome;
    result.result.elapsed = std::chrono::microseconds(elapsedUs);
    result.result.error = error;
    result.result.reason = reason.toStdString();
    const std::string formatted = platform::formatProbeResult(result);
    QCOMPARE(QByteArray::fromStdString(formatted), line);

    const std::optional<ProbeResult> parsed = platform::parseProbeResult(withoutNewline(formatted));
    QVERIFY(parsed);
    QCOMPARE(parsed->id, 9u);
    QCOMPARE(parsed->result.outcome, outcome);
    QCOMPARE(parsed->result.elapsed.count(), elapsedUs);
    QCOMPARE(parsed->result.error, error);
    QCOMPARE(QByteArray::fromStdString(parsed->result.reason), reason);
}

void TestProbeProtocol::resultFormattedAsItCanTravel_data()
{
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<qint64>("elapsedUs");
    QTest::addColumn<int>("error");
    QTest::addColumn<QByteArray>("reason");
    QTest::addColumn<QByteArray>("line");

    // The formatter changes what cannot travel as it is: Unresolvable goes out as a failure, a
    // failure whose errno is 0 or beyond the range gets 5, a failure's time becomes 0, a reply's
    // errno becomes 0 and a negative time becomes 0.
    QTest::newRow("unresolvable goes as a failure")
        << Outcome::Unresolvable << qint64(0) << 0 << QByteArray("no such name")
        << QByteArray("1 failure 0 5 no such name\n");
    QTest::newRow("failure without errno")
        << Outcome::Failure << qint64(0) << 0 << QByteArray() << QByteArray("1 failure 0 5\n");
    QTest::newRow("errno beyond the range")
        << Outcome::Failure << qint64(0) << 5000 << QByteArray() << QByteArray("1 failure 0 5\n");
    QTest::newRow("failure with a time") << Outcome::Failure << qint64(12) << EINVAL << QByteArray()
                                         << QByteArray("1 failure 0 22\n");
    QTest::newRow("reply with an errno")
        << Outcome::Reply << qint64(3) << EINVAL << QByteArray() << QByteArray("1 reply 3 0\n");
    QTest::newRow("negative time")
        << Outcome::Reply << qint64(-3) << 0 << QByteArray() << QByteArray("1 reply 0 0\n");
    QTest::newRow("line breaks and bytes beyond ASCII")
        << Outcome::Timeout << qint64(7) << 0 << QByteArray("a\nb\r\xe4\xbd\xa0")
        << QByteArray("1 timeout 7 0 a?b????\n");
    QTest::newRow("overlong reason") << Outcome::Timeout << qint64(7) << 0 << QByteArray(300, 'r')
                                     << QByteArray("1 timeout 7 0 ") + QByteArray(200, 'r') + '\n';
}

void TestProbeProtocol::resultFormattedAsItCanTravel()
{
    QFETCH(Outcome, outcome);
    QFETCH(qint64, elapsedUs);
    QFETCH(int, error);
    QFETCH(QByteArray, reason);
    QFETCH(QByteArray, line);

    ProbeResult result;
    result.id = 1;
    result.result.outcome = outcome;
    result.result.elapsed = std::chrono::microseconds(elapsedUs);
    result.result.error = error;
    result.result.reason = reason.toStdString();
    const std::string formatted = platform::formatProbeResult(result);
    QCOMPARE(QByteArray::fromStdString(formatted), line);
    // Whatever went in, the line must fit the result limit without its '\n' and must parse, so the
    // formatter never emits a line the parser would refuse.
    QVERIFY(formatted.size() - 1 <= platform::kMaximumProbeResultLine);
    QVERIFY(platform::parseProbeResult(withoutNewline(formatted)));
}

void TestProbeProtocol::resultRefused_data()
{
    QTest::addColumn<QByteArray>("line");

    const auto row = [](const char *name, QByteArray line) { QTest::newRow(name) << line; };
    row("empty", "");
    row("a field short", "9 reply 45123");
    row("unknown outcome", "9 answer 45123 0");
    row("outcome in capitals", "9 REPLY 45123 0");
    // Unresolvable may be handed to the formatter but is never accepted as a word on the line,
    // matching the formatter's rewriting of it into a failure.
    row("unresolvable never travels", "9 unresolvable 0 5");
    // These rows are the parser's side of the rules the formatter keeps: reply and timeout must
    // carry errno 0, and a failure needs a nonzero errno of at most 4095 and a time of 0.
    row("reply with an errno", "9 reply 45123 22");
    row("timeout with an errno", "9 timeout 4000000 22");
    row("failure without an errno", "9 failure 0 0");
    row("failure with a time", "9 failure 12 22");
    row("errno beyond the range", "9 failure 0 4096");
    // Elapsed time has at most twelve digits, and 1000000000000 has thirteen; it takes no sign and
    // no leading zero.
    row("time beyond twelve digits", "9 reply 1000000000000 0");
    row("time with a leading zero", "9 reply 045 0");
    row("negative time", "9 reply -45 0");
    row("id beyond 32 bits", "4294967296 reply 45 0");
    // A space must be followed by a reason; an empty reason is written with no space at all.
    row("space and no reason", "9 reply 45 0 ");
    row("reason with a control character", "9 failure 0 22 bad\tthing");
    row("reason beyond ASCII", "9 failure 0 22 \xe4\xbd\xa0");
    // The 201-character reason is one past the 200 the formatter cuts to.
    row("reason of 201 characters", "9 failure 0 22 " + QByteArray(201, 'r'));
}

void TestProbeProtocol::resultRefused()
{
    QFETCH(QByteArray, line);
    QVERIFY(!platform::parseProbeResult(line.toStdString()));
}

void TestProbeProtocol::greetingTravels_data()
{
    QTest::addColumn<bool>("ready");
    QTest::addColumn<int>("version");
    QTest::addColumn<int>("error");
    QTest::addColumn<QByteArray>("reason");
    QTest::addColumn<QByteArray>("line");

    // A greeting is either "ready" with a version or "unavailable" with an errno and a reason; the
    // 1 in the unavailable line is EPERM, which is 1 on Linux, not a version.
    QTest::newRow("ready") << true << platform::kProbeProtocolVersion << 0 << QByteArray()
                           << QByteArray("ready 1\n");
    // The parser accepts a version other than kProbeProtocolVersion, leaving any judgement of the
    // number to its caller.
    QTest::newRow("a later version") << true << 2 << 0 << QByteArray() << QByteArray("ready 2\n");
    QTest::newRow("no raw socket")
        << false << 0 << EPERM << QByteArray("raw ICMP socket: Operation not permitted")
        << QByteArray("unavailable 1 raw ICMP socket: Operation not permitted\n");
}

void TestProbeProtocol::greetingTravels()
{
    QFETCH(bool, ready);
    QFETCH(int, version);
    QFETCH(int, error);
    QFETCH(QByteArray, reason);
    QFETCH(QByteArray, line);

    const std::string formatted =
        platform::formatProbeGreeting({ready, version, error, reason.toStdString()});
    QCOMPARE(QByteArray::fromStdString(formatted), line);
    const std::optional<ProbeGreeting> parsed =
        platform::parseProbeGreeting(withoutNewline(formatted));
    QVERIFY(parsed);
    QCOMPARE(parsed->ready, ready);
    // Only the fields the line carries are compared: version for a ready greeting, errno and
    // reason for an unavailable one, which is why the unavailable row's version of 0 never
    // matters.
    if (ready) {
        QCOMPARE(parsed->version, version);
    } else {
        QCOMPARE(parsed->error, error);
        QCOMPARE(QByteArray::fromStdString(parsed->reason), reason);
    }
}

void TestProbeProtocol::greetingRefused_data()
{
    QTest::addColumn<QByteArray>("line");

    QTest::newRow("empty") << QByteArray();
    QTest::newRow("ready without a version") << QByteArray("ready");
    QTest::newRow("ready with more") << QByteArray("ready 1 now");
    QTest::newRow("version with a leading zero") << QByteArray("ready 01");
    // As with failure results, an unavailable greeting needs a nonzero errno.
    QTest::newRow("unavailable without errno") << QByteArray("unavailable 0 no socket");
    QTest::newRow("a result instead") << QByteArray("1 reply 5 0");
    QTest::newRow("shouting") << QByteArray("READY 1");
}

void TestProbeProtocol::greetingRefused()
{
    QFETCH(QByteArray, line);
    QVERIFY(!platform::parseProbeGreeting(line.toStdString()));
}

void TestProbeProtocol::linesAcrossChunks()
{
    // The reader keeps a partial line across append calls and hands out each complete line without
    // its '\n'.
    ProbeLineReader reader(platform::kMaximumProbeRequestLine);
    std::string line;
    QCOMPARE(reader.next(line), ProbeLineReader::Status::NeedMore);
    reader.append("7 10.77.0.1 5");
    QCOMPARE(reader.next(line), ProbeLineReader::Status::NeedMore);
    // One chunk completes the first line, holds a whole second one, an empty line and the start of
    // a fourth; next returns them one at a time, the empty line as Line with an empty string, and
    // the lone "9" as NeedMore.
    reader.append("6 64 4000\n8 10.77.0.2 56 64 4000\n\n9");
    QCOMPARE(reader.next(line), ProbeLineReader::Status::Line);
    QCOMPARE(line, std::string("7 10.77.0.1 56 64 4000"));
    QCOMPARE(reader.next(line), ProbeLineReader::Status::Line);
    QCOMPARE(line, std::string("8 10.77.0.2 56 64 4000"));
    QCOMPARE(reader.next(line), ProbeLineReader::Status::Line);
    QCOMPARE(line, std::string());
    QCOMPARE(reader.next(line), ProbeLineReader::Status::NeedMore);
}

void TestProbeProtocol::overlongLineStopsTheReader_data()
{
    QTest::addColumn<QByteArray>("bytes");

    // With a limit of 10, eleven characters are enough for TooLong even before any line break
    // arrives.
    QTest::newRow("longest line and more, no line break") << QByteArray(11, 'x');
    QTest::newRow("longest line and more, then a line break") << QByteArray(11, 'x') + '\n';
    QTest::newRow("after a good line") << QByteArray("ok\n") + QByteArray(11, 'x') + "\nok\n";
}

void TestProbeProtocol::overlongLineStopsTheReader()
{
    QFETCH(QByteArray, bytes);

    ProbeLineReader reader(10);
    reader.append(bytes.toStdString());
    std::string line;
    ProbeLineReader::Status status = reader.next(line);
    // The row with a good line first must still deliver "ok" before the overlong line is reported.
    if (bytes.startsWith("ok\n")) {
        QCOMPARE(status, ProbeLineReader::Status::Line);
        QCOMPARE(line, std::string("ok"));
        status = reader.next(line);
    }
    QCOMPARE(status, ProbeLineReader::Status::TooLong);
    // Nothing after it is taken for a line, however much more comes.
    reader.append("ok\n");
    // TooLong sticks: neither the "ok\n" appended here nor the one already in the third row ever
    // comes out as a line.
    QCOMPARE(reader.next(line), ProbeLineReader::Status::TooLong);

    // The longest line itself passes.
    ProbeLineReader fits(10);
    // The limit counts characters without the '\n', so ten characters plus the break are exactly
    // the longest line.
    fits.append(std::string(10, 'x') + '\n');
    QCOMPARE(fits.next(line), ProbeLineReader::Status::Line);
    QCOMPARE(line.size(), std::size_t{10});
}

void TestProbeProtocol::receivesLinesFromMessages()
{
    int ends[2];
    // SOCK_SEQPACKET keeps message boundaries, unlike the pipe in the stream test, so both kinds
    // of input are run through receiveLines.
    QCOMPARE(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0);
    const auto closeBoth = qScopeGuard([&] {
        ::close(ends[0]);
        ::close(ends[1]);
    });
    ProbeLineReader reader(platform::kMaximumProbeResultLine);
    std::string line;
    errno = 0;
    // With false and nothing queued the call returns -1 with errno EAGAIN instead of waiting;
    // errno is cleared first so the check cannot pass on an older value.
    QCOMPARE(platform::receiveLines(ends[0], reader, false), -1);
    QCOMPARE(errno, EAGAIN);

    // Several messages, one of them with two lines, all taken in one call.
    for (const std::string message : {"1 reply 5 0\n", "2 reply 6 0\n3 rep", "ly 7 0\n"})
        QVERIFY(::send(ends[1], message.data(), message.size(), 0) == ssize_t(message.size()));
    // 36 is the bytes of all three messages, 12 + 17 + 7; the third line, split across two
    // messages, is joined by the reader as if it came from a stream.
    QCOMPARE(platform::receiveLines(ends[0], reader, false), 36);
    for (const char *expected : {"1 reply 5 0", "2 reply 6 0", "3 reply 7 0"}) {
        QCOMPARE(reader.next(line), ProbeLineReader::Status::Line);
        QCOMPARE(line, std::string(expected));
    }
    QCOMPARE(reader.next(line), ProbeLineReader::Status::NeedMore);

    // The longest message passes; a longer one fails rather than be cut.
    const std::string longest(platform::kMaximumProbeMessage, '\n');
    QVERIFY(::send(ends[1], longest.data(), longest.size(), 0) == ssize_t(longest.size()));
    QCOMPARE(platform::receiveLines(ends[0], reader, false),
             std::ptrdiff_t(platform::kMaximumProbeMessage));
    const std::string longer(platform::kMaximumProbeMessage + 1, '\n');
    QVERIFY(::send(ends[1], longer.data(), longer.size(), 0) == ssize_t(longer.size()));
    // One byte more and the call returns -1 with EMSGSIZE rather than handing a cut message to the
    // reader.
    QCOMPARE(platform::receiveLines(ends[0], reader, false), -1);
    QCOMPARE(errno, EMSGSIZE);

    // The end of the input, after what came before it.
    QVERIFY(::send(ends[1], "4 reply 8 0\n", 12, 0) == 12);
    ::shutdown(ends[1], SHUT_WR);
    // After shutdown the queued 12 bytes still come first, and only the next call reports the end
    // of input with 0.
    QCOMPARE(platform::receiveLines(ends[0], reader, true), 12);
    QCOMPARE(platform::receiveLines(ends[0], reader, true), 0);
}

void TestProbeProtocol::receivesLinesFromAStream()
{
    int ends[2];
    QCOMPARE(::pipe2(ends, O_CLOEXEC), 0);
    const auto closeBoth = qScopeGuard([&] {
        ::close(ends[0]);
        ::close(ends[1]);
    });
    ProbeLineReader reader(platform::kMaximumProbeRequestLine);
    // 27 bytes: the first line with its break, 23 bytes, and the four bytes "8 10" of a second.
    QCOMPARE(::write(ends[1], "7 10.77.0.1 56 64 4000\n8 10", 27), 27);

    QCOMPARE(platform::receiveLines(ends[0], reader, true), 27);
    std::string line;
    QCOMPARE(reader.next(line), ProbeLineReader::Status::Line);
    QCOMPARE(line, std::string("7 10.77.0.1 56 64 4000"));
    // The partial "8 10" stays in the reader, waiting for the rest of its line.
    QCOMPARE(reader.next(line), ProbeLineReader::Status::NeedMore);
    ::close(ends[1]);
    // Setting -1 keeps the scope guard from closing the write end a second time, since it was
    // closed here to end the stream.
    ends[1] = -1;
    // With the write end closed, the pipe is at end of input and receiveLines returns 0.
    QCOMPARE(platform::receiveLines(ends[0], reader, true), 0);
}

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication; the moc include is needed because
// the Q_OBJECT class is declared in this .cpp.
QTEST_GUILESS_MAIN(TestProbeProtocol)
#include "tst_probeprotocol.moc"
