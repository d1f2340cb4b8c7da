/*
 * Dials PPTP and L2TP entries, with one notifier thread per dial. PPTP runs pppd with the pptp
 * client as its pty command, and L2TP runs xl2tpd, which starts pppd itself. dial() opens a
 * LinkBook entry and a janitor, then follow() on the thread resolves the server, pins its route
 * and runs one or two attempts. It then undoes the routes, the resolver and the peer DNS file, and
 * reports the end to the book. attempt() starts the programs and hands over to followPptp() or
 * followL2tp(), which read output, call advance() for progress and decide the error code. hangUp()
 * marks the link closing and signals its process, and a link whose thread has not finished moves
 * to m_ending until it is over.
 */
#include "platform/dialer/PppdDialer.h"

#include "platform/dialer/DialerText.h"
#include "platform/dialer/DialTargetRules.h"
#include "platform/dialer/LogTail.h"
#include "platform/dialer/PppdExitStatus.h"
#include "platform/dialer/PppdLeftovers.h"
#include "platform/dialer/PppdOutput.h"
#include "platform/settings/TextCodec.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace platform {

namespace {

// How long the notifier waits for pppd's output before it looks whether pppd has ended.
constexpr int kPollMilliseconds = 20;
// For L2TP, also how often it reads the log pppd writes.
constexpr int kLogPollMilliseconds = 50;
// How long the dialer's end waits for each link to end by itself.
constexpr std::chrono::milliseconds kEndingWait{3000};
// How long pppd's script may take to put the resolver back once pppd has ended.
constexpr std::chrono::milliseconds kResolverPatience{2000};

// pppd's linkname for the link: its pid file is ppp-LINKNAME.pid.
std::string linkNameOf(ConnectionHandle handle)
{
    // Handle 3 gives "taverin-3"; handles are unique within m_book, so each dial gets its own pppd
    // link name.
    return "taverin-" + std::to_string(handle);
}

bool isExecutable(const std::filesystem::path &program)
{
    std::error_code ec;
    return std::filesystem::is_regular_file(program, ec) && ::access(program.c_str(), X_OK) == 0;
}

// Appends the complete lines there are to `lines` without waiting, keeping the rest in
// `pending`; false once the pipe is closed or broken.
bool readAvailable(int fd, std::string &pending, std::vector<std::string> &lines)
{
    // Reads until read() stops returning data, so the descriptor must be non-blocking (attempt()
    // sets O_NONBLOCK). For example, pending "abc" and a read of "def\nxy" give the line "abcdef"
    // and leave "xy" pending. The result is true only when the last read failed with EAGAIN or
    // EINTR, meaning the pipe is open but empty; end of file or any other error gives false.
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
        pending.append(buffer, static_cast<std::size_t>(got));
    for (std::size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
        lines.push_back(pending.substr(0, end));
        pending.erase(0, end + 1);
    }
    return got < 0 && (errno == EAGAIN || errno == EINTR);
}

// pppd hands the pty command to a shell, so the pptp client's path must be plain.
bool isPlainCommandPath(const std::string &path)
{
    return !path.empty() && std::all_of(path.begin(), path.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '/' || c == '.' || c == '_' || c == '+' || c == '-';
    });
}

// The server's IPv4 address; empty when the host name does not resolve.
std::optional<in_addr> resolveServer(const std::string &host)
{
    // AF_INET only, with SOCK_DGRAM so each address appears once rather than once per socket type;
    // the first result is taken.
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo *found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr)
        return std::nullopt;
    const in_addr address = reinterpret_cast<const sockaddr_in *>(found->ai_addr)->sin_addr;
    ::freeaddrinfo(found);
    return address;
}

std::string dottedAddress(in_addr address)
{
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

// xl2tpd sends from the port it listens on; where something else (the system's xl2tpd
// service) holds UDP 1701, a port the kernel picks instead.
std::optional<std::uint16_t> l2tpLocalPort()
{
    constexpr std::uint16_t kL2tpPort = 1701;
    const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return std::nullopt;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kL2tpPort);
    std::optional<std::uint16_t> port;
    // The probe binds 1701. If that works, the port is free, the probe is closed and the result
    // stays empty, so xl2tpd keeps its default. Only on EADDRINUSE is port 0 bound, so the kernel
    // picks a free port, which getsockname reads back. Any other failure also gives empty.
    if (::bind(probe, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 &&
        errno == EADDRINUSE) {
        address.sin_port = 0;
        socklen_t length = sizeof address;
        if (::bind(probe, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
            ::getsockname(probe, reinterpret_cast<sockaddr *>(&address), &length) == 0)
            port = ntohs(address.sin_port);
    }
    ::close(probe);
    return port;
}

std::optional<std::uint64_t> readCounter(const std::filesystem::path &file)
{
    std::ifstream in(file);
    std::string text;
    if (!(in >> text))
        return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole first word must be digits that fit in 64 bits; "12x" or an empty file gives no
    // value.
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

} // namespace

std::filesystem::path defaultDialJanitor()
{
    std::error_code ec;
    // Prefers a janitor installed next to the running executable, found through /proc/self/exe;
    // otherwise it uses the path fixed at build time.
    const std::filesystem::path beside =
        std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / "taverin-dial-janitor";
    if (!ec && isExecutable(beside))
        return beside;
    return TAVERIN_DIAL_JANITOR_INSTALLED;
}

PppdDialer::PppdDialer(PppdDialerOptions options)
    : m_options(std::move(options)),
      m_phonebook(m_options.peersFolder, m_options.chapSecretsFile, m_options.papSecretsFile)
{}

PppdDialer::~PppdDialer()
{
    // A link still up is hung up as the user would, so that pppd puts back what it changed
    // (the resolver); one that does not end in time is killed.
    while (!m_links.empty())
        hangUp(m_links.begin()->first, kEndingWait);
    // hangUp() always erases its handle from m_links, so the loop above ends after one call per
    // link. Each link whose notifier had still not finished then gets the same wait before the
    // members go away.
    for (const std::unique_ptr<Link> &link : m_ending) {
        std::unique_lock lock(link->mutex);
        link->ended.wait_for(lock, kEndingWait, [&link] { return link->over; });
    }
}

void PppdDialer::setDiagnosticSink(std::function<void(const std::string &)> sink)
{
    m_sink = std::move(sink);
}

std::uint32_t PppdDialer::writeEntry(std::u16string_view name, const DialEntry &entry)
{
    return phonebookResult(m_phonebook.write(name, entry), "written", name);
}

std::uint32_t PppdDialer::writeCredentials(std::u16string_view name,
                                           const DialCredentials &credentials)
{
    return phonebookResult(m_phonebook.writeCredentials(name, credentials), "given its credentials",
                           name);
}

std::uint32_t PppdDialer::validateEntryName(std::u16string_view name)
{
    if (!isValidEntryName(name))
        return DialerErrors::InvalidName;
    // 0 means the name is valid and free. Validity is checked before the phone book is consulted.
    return m_phonebook.contains(name) ? DialerErrors::EntryExists : 0;
}

std::uint32_t PppdDialer::deleteEntry(std::u16string_view name)
{
    const std::uint32_t code = m_phonebook.remove(name);
    // The teardown deletes twice; the second finds nothing, as it should.
    return code == DialerErrors::CannotFindEntry ? code : phonebookResult(code, "deleted", name);
}

std::uint32_t PppdDialer::entryHost(std::u16string_view name, std::u16string &host)
{
    const std::optional<PppdPhonebook::Peer> peer = m_phonebook.read(name);
    if (!peer)
        return DialerErrors::CannotFindEntry;
    host = utf8ToUtf16(peer->host);
    return 0;
}

std::uint32_t PppdDialer::dial(std::u16string_view entryName, ConnectionHandle &handle)
{
    const std::optional<PppdPhonebook::Peer> peer = m_phonebook.read(entryName);
    // Failures before m_book.open() go through refuse(), which writes the code and reason into the
    // state word without creating a link.
    if (!peer)
        return refuse(DialerErrors::CannotFindEntry, "no usable phone-book entry of that name");
    if (const std::uint32_t missing = checkPrograms(peer->strategy); missing != 0)
        return missing;

    auto link = std::make_unique<Link>();
    link->entryName = std::u16string(entryName);
    link->peer = *peer;
    link->handle = m_book.open(link->entryName);
    std::string error;
    // The janitor starts with the link's places before any thread runs. If it cannot start, the
    // book entry just opened is closed again and the dial is refused.
    link->janitor = DialJanitor::start(m_options.janitor, placesOf(*link), error);
    if (!link->janitor) {
        m_book.close(link->handle);
        return refuse(DialerErrors::DeviceNotAvailable, error);
    }
    // The thread keeps a reference to the Link, which stays at one heap address while the
    // unique_ptr owning it moves into m_links and later into m_ending.
    Link &started = *link;
    started.notifier =
        std::jthread([this, &started](std::stop_token stop) { follow(stop, started); });
    handle = started.handle;
    m_links.emplace(handle, std::move(link));
    return 0;
}

std::uint16_t PppdDialer::connectState() const
{
    return m_book.connectState();
}

std::u16string PppdDialer::statusText() const
{
    return m_book.statusText();
}

void PppdDialer::refreshStatus(ConnectionHandle handle)
{
    m_book.refresh(handle);
}

void PppdDialer::hangUp(ConnectionHandle handle, std::chrono::milliseconds waitLimit)
{
    const auto found = m_links.find(handle);
    if (found == m_links.end())
        return;
    Link &link = *found->second;
    // The link is marked closing first, so reports the notifier makes from here on do not change
    // the state word.
    m_book.beginClosing(handle);
    {
        std::unique_lock lock(link.mutex);
        link.hangingUp = true;
        link.hungUpAt = std::chrono::steady_clock::now();
        // For L2TP, xl2tpd's pppd is found through its pid file and only it is signalled. Before
        // that pppd exists, or for PPTP, the running program's process group gets SIGTERM. With no
        // process yet, attempt() sends the signal once it has one, since hangingUp is already set.
        if (const std::optional<pid_t> pppd = l2tpPppd(link, link.l2tpFolder))
            ::kill(*pppd, SIGTERM);
        else if (link.process)
            link.process->signalGroup(SIGTERM);
        // Waits up to waitLimit for follow() to set over. If the notifier has not finished by
        // then, mustKill() escalates to SIGKILL once endingGrace has passed.
        link.ended.wait_for(lock, waitLimit, [&link] { return link.over; });
    }
    std::unique_ptr<Link> ending = std::move(found->second);
    m_links.erase(found);
    m_book.close(handle);
    // Earlier links that are now over are dropped. This link, if its notifier still runs, is kept
    // in m_ending so that destroying it (and joining its thread) does not happen here.
    std::erase_if(m_ending, [](const std::unique_ptr<Link> &earlier) {
        const std::lock_guard lock(earlier->mutex);
        return earlier->over;
    });
    const std::lock_guard lock(ending->mutex);
    if (!ending->over)
        m_ending.push_back(std::move(ending));
}

std::optional<ActiveConnection> PppdDialer::firstActiveConnection()
{
    return m_book.firstActive();
}

std::uint32_t PppdDialer::tunnelAddress(ConnectionHandle handle, std::u16string &address)
{
    const Link *link = findLink(handle);
    // Only a Connected link has an address; a Dialling, Failed or Dropped one gives NoConnection.
    if (link == nullptr || m_book.phase(handle) != LinkBook::Phase::Connected)
        return DialerErrors::NoConnection;
    const std::lock_guard lock(link->mutex);
    address = utf8ToUtf16(link->address);
    return 0;
}

std::uint32_t PppdDialer::counters(ConnectionHandle handle, LinkCounters &counters)
{
    const Link *link = findLink(handle);
    if (link == nullptr || m_book.phase(handle) != LinkBook::Phase::Connected)
        return DialerErrors::NoConnection;
    std::filesystem::path statistics;
    {
        const std::lock_guard lock(link->mutex);
        // The interface name becomes a path part, so it must pass isPlainInterfaceName. The path
        // is built under the lock and read outside it.
        if (!isPlainInterfaceName(link->interfaceName))
            return DialerErrors::NoConnection;
        statistics = m_options.netStatistics / link->interfaceName / "statistics";
    }
    // With netStatistics at N and interface ppp0, the counters come from
    // N/ppp0/statistics/tx_bytes and rx_bytes; if either is missing the result is NoConnection.
    const std::optional<std::uint64_t> sent = readCounter(statistics / "tx_bytes");
    const std::optional<std::uint64_t> received = readCounter(statistics / "rx_bytes");
    if (!sent || !received)
        return DialerErrors::NoConnection;
    counters.bytesSent = *sent;
    counters.bytesReceived = *received;
    return 0;
}

std::u16string PppdDialer::errorText(std::uint32_t code) const
{
    return dialerErrorText(code);
}

std::uint32_t PppdDialer::refuse(std::uint32_t code, const std::string &reason)
{
    // The status text is the code's standard text with the reason in brackets, e.g. "No connection
    // of that name exists. (no usable phone-book entry of that name)".
    m_book.refuse(code, dialerErrorText(code) + u" (" + utf8ToUtf16(reason) + u")");
    return code;
}

std::uint32_t PppdDialer::phonebookResult(std::uint32_t code, std::string_view what,
                                          std::u16string_view name)
{
    // A failure goes to the diagnostic sink, when one is set, together with the phone book's last
    // problem; the code is returned unchanged.
    if (code != 0 && m_sink)
        m_sink("phone-book entry \"" + utf16ToUtf8(name) + "\" not " + std::string(what) + ": " +
               m_phonebook.lastProblem());
    return code;
}

std::uint32_t PppdDialer::checkPrograms(VpnStrategy strategy)
{
    // PPTP needs pppd, the janitor and the pptp client, whose path must also be plain. L2TP needs
    // xl2tpd, pppd and the janitor. The first missing piece is refused with its own reason.
    const bool l2tp = strategy == VpnStrategy::L2tpOnly;
    if (l2tp && !isExecutable(m_options.xl2tpd))
        return refuse(DialerErrors::DeviceNotAvailable,
                      "L2TP needs xl2tpd, which is not installed at " + m_options.xl2tpd.string());
    if (!isExecutable(m_options.pppd))
        return refuse(DialerErrors::DeviceNotAvailable,
                      "pppd is not installed at " + m_options.pppd.string());
    if (!isExecutable(m_options.janitor))
        return refuse(DialerErrors::DeviceNotAvailable,
                      "the dial's janitor is not installed at " + m_options.janitor.string());
    if (!l2tp && !isExecutable(m_options.pptp))
        return refuse(DialerErrors::DeviceNotAvailable,
                      "the pptp client is not installed at " + m_options.pptp.string());
    if (!l2tp && !isPlainCommandPath(m_options.pptp.string()))
        return refuse(DialerErrors::DeviceNotAvailable,
                      "the pptp client path " + m_options.pptp.string() + " is not a plain path");
    std::error_code ec;
    // A missing PPP device gets noKernelPppText as the whole status text, rather than the
    // code-plus-reason form refuse() writes.
    if (!std::filesystem::exists(m_options.pppDevice, ec)) {
        m_book.refuse(DialerErrors::DeviceNotAvailable,
                      noKernelPppText(m_options.pppDevice.string()));
        return DialerErrors::DeviceNotAvailable;
    }
    return 0;
}

void PppdDialer::follow(const std::stop_token &stop, Link &link)
{
    // Runs on the notifier thread for the dial's whole life. Every path ends by dismissing the
    // janitor and setting over, which hangUp() and the destructor wait on.
    m_book.progress(link.handle, DialStates::ConnectDevice);
    const std::optional<in_addr> server = resolveServer(link.peer.host);
    if (!server) {
        fail(link, DialerErrors::ServerNameNotResolved,
             "the name " + link.peer.host + " does not resolve");
    } else {
        // Route pinning happens only with changeRoutes on. The janitor hears of the pin only when
        // pinServer returned 0 and a pinned server is reported.
        if (m_options.changeRoutes && link.routes.pinServer(*server) == 0 &&
            link.routes.pinnedServer())
            link.janitor->routePinned(*link.routes.pinnedServer());
        std::error_code ec;
        // Whether the peer DNS file existed is noted before dialling. If it did not, the janitor
        // is told it is new, and the file is removed at the end.
        const bool peerDnsFileExisted = std::filesystem::exists(m_options.peerDnsFile, ec);
        if (!peerDnsFileExisted)
            link.janitor->peerDnsFileIsNew();
        Attempt ended = attempt(stop, link, dottedAddress(*server), true);
        const auto stillDialling = [this, &link, &stop] {
            const std::lock_guard lock(link.mutex);
            return !link.hangingUp && m_book.phase(link.handle) == LinkBook::Phase::Dialling &&
                   !stop.stop_requested();
        };
        // A second attempt without MPPE runs only if the first ended with encryption refused, the
        // entry does not require encryption, and nobody hung up or moved the phase meanwhile. The
        // state goes back to ConnectDevice for it.
        if (ended.encryptionRefused && !link.peer.encryptionRequired && stillDialling()) {
            m_book.progress(link.handle, DialStates::ConnectDevice);
            ended = attempt(stop, link, dottedAddress(*server), false);
        }
        // Undoing runs in this order: the server's route, then the resolver by the interface pppd
        // named (if that name is plain), then the peer DNS file.
        link.routes.unpinServer();
        link.janitor->routeRemoved();
        std::string interfaceName;
        {
            const std::lock_guard lock(link.mutex);
            interfaceName = link.interfaceName;
        }
        if (isPlainInterfaceName(interfaceName))
            restoreResolver(m_options.resolverFile, interfaceName, kResolverPatience);
        if (!peerDnsFileExisted)
            std::filesystem::remove(m_options.peerDnsFile, ec);
        // Reported after the cleanup. For a link that had reached Connected, LinkBook turns this
        // into a drop, and after a hang-up it changes nothing.
        fail(link, ended.code, ended.reason);
    }
    link.janitor->dismiss();
    {
        const std::lock_guard lock(link.mutex);
        // over is set under the mutex before notify_all, so a waiter checking its predicate cannot
        // miss it.
        link.over = true;
    }
    link.ended.notify_all();
}

std::unique_ptr<ChildProcess> PppdDialer::startProgram(Link &link,
                                                       const std::filesystem::path &program,
                                                       const std::vector<std::string> &arguments,
                                                       std::string &error)
{
    // The janitor learns of the program before it starts, and of its pid once it runs.
    link.janitor->programStarting(program, arguments);
    std::unique_ptr<ChildProcess> started = ChildProcess::start(program, arguments, error);
    if (started)
        link.janitor->programStarted(started->pid());
    return started;
}

PppdDialer::Attempt PppdDialer::attempt(const std::stop_token &stop, Link &link,
                                        const std::string &serverAddress, bool encrypted)
{
    const std::string linkName = linkNameOf(link.handle);
    // require-mppe is used on the first attempt and nomppe on the retry without encryption.
    const std::string encryption = encrypted ? "require-mppe" : "nomppe";
    std::string error;
    std::unique_ptr<L2tpRuntime> runtime;
    std::unique_ptr<ChildProcess> started;
    std::string pptpCommand;
    if (link.peer.strategy == VpnStrategy::L2tpOnly) {
        L2tpCall call{link.entryName,
                      utf8ToUtf16(serverAddress),
                      m_phonebook.peerFile(link.entryName),
                      linkName,
                      {encryption},
                      l2tpLocalPort()};
        // Each handle gets its own folder, e.g. runtimeFolder/l2tp-3. The janitor is told of it
        // before create() makes it.
        const std::filesystem::path folder =
            m_options.runtimeFolder / ("l2tp-" + std::to_string(link.handle));
        link.janitor->runtimeFolder(folder);
        runtime = L2tpRuntime::create(folder, call, error);
        // runtime lives until attempt() returns, so its folder is removed only after xl2tpd has
        // been followed to its end.
        if (runtime)
            started = startProgram(link, m_options.xl2tpd, runtime->xl2tpdArguments(), error);
    } else {
        // pppd hands the pty command to a shell; the path and the address are plain.
        pptpCommand =
            m_options.pptp.string() + " " + serverAddress + " --nolaunchpppd --nohostroute";
        link.janitor->ptyCommand(pptpCommand);
        // pppd reads the entry's peer file, stays in the foreground, and gets the entry name as
        // ipparam and the pptp command as its pty.
        started = startProgram(link, m_options.pppd,
                               {"file", m_phonebook.peerFile(link.entryName).string(), "nodetach",
                                "linkname", linkName, "ipparam", utf16ToUtf8(link.entryName), "pty",
                                pptpCommand, encryption,
                                // for the LCP packets: a server that answers them but
                                // never authenticates is given up on
                                "debug"},
                               error);
    }
    // A program that could not start gives DeviceNotAvailable with the start error, and
    // encryptionRefused false, so follow() does not retry.
    if (!started)
        return {DialerErrors::DeviceNotAvailable, error, false};
    ::fcntl(started->output(), F_SETFL, ::fcntl(started->output(), F_GETFL) | O_NONBLOCK);
    // The output pipe was just made non-blocking, as readAvailable() requires. The process is
    // shared so hangUp() can signal it under the link's mutex while this thread follows it.
    const std::shared_ptr<ChildProcess> process(std::move(started));
    {
        const std::lock_guard lock(link.mutex);
        link.process = process;
        link.l2tpFolder = runtime ? runtime->folder() : std::filesystem::path();
        // A hang-up that came while no process existed is delivered here.
        if (link.hangingUp)
            process->signalGroup(SIGTERM);
    }
    Attempt ended =
        runtime ? followL2tp(stop, link, *process, *runtime) : followPptp(stop, link, *process);
    {
        const std::lock_guard lock(link.mutex);
        link.process.reset();
        link.l2tpFolder.clear();
    }
    // Only the PPTP branch sets pptpCommand, so only a PPTP attempt calls endPtyLeftovers.
    if (!pptpCommand.empty())
        endPtyLeftovers(pptpCommand);
    return ended;
}

PppdDialer::Attempt PppdDialer::followPptp(const std::stop_token &stop, Link &link,
                                           ChildProcess &pppd)
{
    using Step = PppdProgress::Step;
    using Clock = std::chrono::steady_clock;
    std::string pending; // output not yet ended by a line break
    std::string lastLine;
    PppdFailureCause cause;
    // Since when the server has answered LCP without authenticating us yet.
    std::optional<Clock::time_point> awaitingAuthentication;
    bool authenticated = false;
    bool authenticationSilent = false;
    // Debug packet lines still reach readPppdLine, where the server's LCP answer is seen, but they
    // neither become lastLine nor feed cause.
    const auto take = [&](const std::vector<std::string> &lines) {
        for (const std::string &line : lines) {
            // debug's packet lines quote what the server sent; pppd's own lines say why.
            const bool packet = line.rfind("sent [", 0) == 0 || line.rfind("rcvd [", 0) == 0;
            if (!packet) {
                if (line.find_first_not_of(" \t\r") != std::string::npos)
                    lastLine = line;
                cause.readLine(line);
            }
            const Step step = readPppdLine(line).step;
            // The authentication clock starts at the first LCP answer before authentication, and
            // stops for good at authentication or at an assigned address.
            if (step == Step::LcpAnswered && !authenticated && !awaitingAuthentication) {
                awaitingAuthentication = Clock::now();
            } else if (step == Step::Authenticated || step == Step::AddressAssigned) {
                authenticated = true;
                awaitingAuthentication.reset();
            }
            advance(link, line);
        }
    };
    while (!pppd.hasEnded()) {
        // mustKill() stays true, so SIGKILL is repeated on each pass until pppd has ended.
        if (mustKill(stop, link))
            pppd.signalGroup(SIGKILL);
        // After authenticationPatience without authentication, pppd gets one SIGTERM, and the
        // result becomes AuthenticationServerSilent whatever pppd then reports.
        if (awaitingAuthentication && !authenticationSilent &&
            Clock::now() - *awaitingAuthentication > m_options.authenticationPatience) {
            authenticationSilent = true;
            pppd.signalGroup(SIGTERM);
        }
        std::vector<std::string> output;
        // Once the output is closed, the loop only sleeps for the poll period between checks.
        if (pppd.output() < 0) {
            ::poll(nullptr, 0, kPollMilliseconds);
        } else {
            pollfd watched{pppd.output(), POLLIN, 0};
            if (::poll(&watched, 1, kPollMilliseconds) > 0 &&
                !readAvailable(pppd.output(), pending, output))
                pppd.closeOutput();
        }
        take(output);
    }
    // Helpers pppd started may keep the pipe open; take only what is already written.
    std::vector<std::string> output;
    if (pppd.output() >= 0) {
        readAvailable(pppd.output(), pending, output);
        pppd.closeOutput();
    }
    // A last line without a line break is taken too.
    if (!pending.empty())
        output.push_back(std::exchange(pending, {}));
    take(output);
    const int waitStatus = pppd.reap();
    if (authenticationSilent)
        return {DialerErrors::AuthenticationServerSilent,
                "the server answered LCP but did not authenticate within " +
                    std::to_string(m_options.authenticationPatience.count()) + " ms",
                false};
    // The reason is pppd's noted cause line, or else the last non-blank non-packet line, prefixed
    // "pppd: ". The code comes from the cause and pppd's wait status.
    const std::string &why = cause.line().empty() ? lastLine : cause.line();
    return {cause.code(waitStatus), why.empty() ? "" : "pppd: " + why, cause.encryptionRefused()};
}

PppdDialer::Attempt PppdDialer::followL2tp(const std::stop_token &stop, Link &link,
                                           ChildProcess &xl2tpd, const L2tpRuntime &runtime)
{
    std::string pending;
    LogTail pppdLog(runtime.pppdLog());
    L2tpCallWatch watch;
    bool xl2tpdAskedToEnd = false;
    const auto take = [&](const std::vector<std::string> &pppdLines,
                          const std::vector<std::string> &xl2tpdLines) {
        // pppd's log first: what it wrote before xl2tpd's news is in the file by now.
        for (const std::string &line : pppdLines) {
            advance(link, line);
            watch.readPppdLine(line);
        }
        for (const std::string &line : xl2tpdLines)
            watch.readXl2tpdLine(line);
        // With redial off xl2tpd would idle on once the call is over; nothing is left for it
        // to do. Not while its pppd runs: xl2tpd would signal it again, and a pppd signalled
        // twice leaves without waiting for the script that puts back the resolver.
        if (watch.isOver() && !xl2tpdAskedToEnd && !l2tpPppd(link, runtime.folder())) {
            // The flag keeps this to a single SIGTERM for xl2tpd.
            xl2tpd.signalProgram(SIGTERM);
            xl2tpdAskedToEnd = true;
        }
    };
    while (!xl2tpd.hasEnded()) {
        if (mustKill(stop, link))
            xl2tpd.signalGroup(SIGKILL);
        std::vector<std::string> output;
        if (xl2tpd.output() < 0) {
            ::poll(nullptr, 0, kLogPollMilliseconds);
        } else {
            pollfd watched{xl2tpd.output(), POLLIN, 0};
            if (::poll(&watched, 1, kLogPollMilliseconds) > 0 &&
                !readAvailable(xl2tpd.output(), pending, output))
                xl2tpd.closeOutput();
        }
        take(pppdLog.newLines(), output);
    }
    std::vector<std::string> output;
    if (xl2tpd.output() >= 0) {
        readAvailable(xl2tpd.output(), pending, output);
        xl2tpd.closeOutput();
    }
    if (!pending.empty())
        output.push_back(std::exchange(pending, {}));
    take(pppdLog.remainingLines(), output);
    xl2tpd.reap();
    // Its pppd runs on a little while it ends the link (and puts the resolver back); the
    // link is over when that one is.
    const auto waitedEnough = std::chrono::steady_clock::now() + m_options.endingGrace;
    // With an endingGrace of 5 s, the pppd found through its pid file gets up to 5 s, checked
    // every 50 ms, and then SIGKILL. A stop request, or a hang-up older than its grace, cuts the
    // wait short.
    while (l2tpPppd(link, runtime.folder()) && !mustKill(stop, link) &&
           std::chrono::steady_clock::now() < waitedEnough)
        ::poll(nullptr, 0, kLogPollMilliseconds);
    if (const std::optional<pid_t> pppd = l2tpPppd(link, runtime.folder()))
        ::kill(*pppd, SIGKILL);
    // xl2tpd's end also ends the call, so code() has an answer: pppd's noted cause, or else the
    // first ending recorded.
    watch.xl2tpdEnded();
    return {watch.code(), watch.reason(), watch.encryptionRefused()};
}

void PppdDialer::advance(Link &link, const std::string &line)
{
    using Step = PppdProgress::Step;
    const PppdProgress progress = readPppdLine(line);
    // Once hung up the link is gone from the book, but the interface its pppd names still
    // matters: the resolver is put back by that name.
    const std::optional<LinkBook::Phase> phase = m_book.phase(link.handle);
    // A link that is Connected, Failed or Dropped takes no further steps.
    if (phase && *phase != LinkBook::Phase::Dialling)
        return;
    std::uint16_t state = 0;
    std::string interfaceName;
    {
        const std::lock_guard lock(link.mutex);
        switch (progress.step) {
        case Step::None:
        case Step::LcpAnswered:
            return;
        case Step::InterfaceChosen:
            link.interfaceName = progress.detail;
            // The janitor hears only a plain interface name. The raw name is still stored, and its
            // later users check it themselves.
            if (isPlainInterfaceName(progress.detail))
                link.janitor->interfaceChosen(progress.detail);
            state = DialStates::DeviceConnected;
            break;
        case Step::LinkConnected:
            state = DialStates::Authenticate;
            break;
        case Step::Authenticated:
            state = DialStates::Authenticated;
            break;
        case Step::AddressAssigned:
            link.address = progress.detail;
            // The interface name is copied under the lock for use after the lock is released.
            interfaceName = link.interfaceName;
            state = DialStates::Connected;
            break;
        }
    }
    // The link counts as up once all traffic goes through it.
    if (state == DialStates::Connected && m_options.changeRoutes &&
        isPlainInterfaceName(interfaceName))
        link.routes.routeAllThrough(interfaceName);
    // progress() changes nothing for a link that is closing or already gone from the book.
    m_book.progress(link.handle, state);
}

void PppdDialer::fail(const Link &link, std::uint32_t code, const std::string &reason)
{
    // An empty reason leaves the text empty. Otherwise the text is the code's standard text with
    // the reason in brackets, as in refuse().
    m_book.fail(link.handle, code,
                reason.empty() ? std::u16string()
                               : dialerErrorText(code) + u" (" + utf8ToUtf16(reason) + u")");
}

std::optional<pid_t> PppdDialer::l2tpPppd(const Link &link,
                                          const std::filesystem::path &folder) const
{
    return platform::l2tpPppd(m_options.pppdPidFolder, linkNameOf(link.handle), folder);
}

DialPlaces PppdDialer::placesOf(const Link &link) const
{
    return {link.entryName,           linkNameOf(link.handle),
            m_options.peersFolder,    m_options.chapSecretsFile,
            m_options.papSecretsFile, m_options.peerDnsFile,
            m_options.resolverFile,   m_options.runtimeFolder,
            m_options.pppdPidFolder,  m_options.endingGrace};
}

bool PppdDialer::mustKill(const std::stop_token &stop, Link &link) const
{
    if (stop.stop_requested())
        return true;
    const std::lock_guard lock(link.mutex);
    // The link is killed when the thread is asked to stop, or when a hang-up is older than
    // endingGrace; with a 3 s grace, that is from 3 s after hangUp() on.
    return link.hangingUp &&
           std::chrono::steady_clock::now() - link.hungUpAt > m_options.endingGrace;
}

const PppdDialer::Link *PppdDialer::findLink(ConnectionHandle handle) const
{
    // Returns the owned Link, or null for a handle never dialled or already hung up.
    const auto found = m_links.find(handle);
    return found == m_links.end() ? nullptr : found->second.get();
}

} // namespace platform
