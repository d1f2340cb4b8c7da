/*
 * Plays dials in memory: entries and credentials sit in two maps, and dial() gives each connection
 * a Link holding copies of the current Outcome and Traffic, then starts its notifier thread, which
 * walks the link book through the dial states with timed pauses. State queries go to the link
 * book, while tunnelAddress() and counters() also need the link to be in m_links and Connected in
 * the book. hangUp() erases the Link, so its jthread is stopped and joined before the book closes
 * the handle. The set…Failure calls inject error codes that writes and dial() return only after
 * their own checks pass.
 */
#include "platform/dialer/SimulatedDialer.h"

#include "platform/dialer/DialerText.h"
#include "platform/dialer/DialTargetRules.h"

#include <array>
#include <utility>

namespace platform {

namespace {

// The states a dial passes before it authenticates, in order.
constexpr std::array kOpeningStates{DialStates::OpenPort, DialStates::PortOpened,
                                    DialStates::ConnectDevice, DialStates::DeviceConnected,
                                    DialStates::Authenticate};

// Bytes moved at perSecond after `up`, counted in whole milliseconds: 20'000 per second over 1'500
// ms gives 20'000 * 1'500 / 1000 = 30'000. A negative duration counts as zero.
std::uint64_t bytesAfter(std::uint64_t perSecond, std::chrono::steady_clock::duration up)
{
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(up).count();
    return perSecond * static_cast<std::uint64_t>(milliseconds < 0 ? 0 : milliseconds) / 1000;
}

} // namespace

SimulatedDialer::~SimulatedDialer()
{
    // Each link's jthread asks its notifier to stop and joins it.
    m_links.clear();
}

// Only dials started later use it; running links keep the copy taken in dial().
void SimulatedDialer::setOutcome(const Outcome &outcome)
{
    m_outcome = outcome;
}

void SimulatedDialer::setTraffic(const Traffic &traffic)
{
    m_traffic = traffic;
}

void SimulatedDialer::setTunnelAddress(std::u16string address)
{
    m_tunnelAddress = std::move(address);
}

void SimulatedDialer::setEntryWriteFailure(std::uint32_t code)
{
    m_entryWriteFailure = code;
}

void SimulatedDialer::setDialStartFailure(std::uint32_t code)
{
    m_dialStartFailure = code;
}

void SimulatedDialer::setCredentialsWriteFailure(std::uint32_t code)
{
    m_credentialsWriteFailure = code;
}

std::optional<DialEntry> SimulatedDialer::entry(std::u16string_view name) const
{
    const auto found = m_entries.find(name);
    return found == m_entries.end() ? std::nullopt : std::optional(found->second);
}

std::optional<DialCredentials> SimulatedDialer::credentials(std::u16string_view name) const
{
    const auto found = m_credentials.find(name);
    return found == m_credentials.end() ? std::nullopt : std::optional(found->second);
}

std::uint32_t SimulatedDialer::writeEntry(std::u16string_view name, const DialEntry &entry)
{
    // Name and host are checked before the injected failure, so invalid input still gets
    // InvalidName or InvalidParameter while setEntryWriteFailure is in force.
    if (!isValidEntryName(name))
        return DialerErrors::InvalidName;
    if (!isValidHost(entry.host))
        return DialerErrors::InvalidParameter;
    if (m_entryWriteFailure != 0)
        return m_entryWriteFailure;
    // An existing entry of the same name is replaced.
    m_entries.insert_or_assign(std::u16string(name), entry);
    return 0;
}

std::uint32_t SimulatedDialer::writeCredentials(std::u16string_view name,
                                                const DialCredentials &credentials)
{
    // Credentials only go with an existing entry, and the injected failure applies only once the
    // entry is found.
    if (!m_entries.contains(name))
        return DialerErrors::CannotFindEntry;
    if (m_credentialsWriteFailure != 0)
        return m_credentialsWriteFailure;
    m_credentials.insert_or_assign(std::u16string(name), credentials);
    return 0;
}

std::uint32_t SimulatedDialer::validateEntryName(std::u16string_view name)
{
    if (!isValidEntryName(name))
        return DialerErrors::InvalidName;
    // A valid name already in the book answers EntryExists; a free one answers 0.
    return m_entries.contains(name) ? DialerErrors::EntryExists : 0;
}

std::uint32_t SimulatedDialer::deleteEntry(std::u16string_view name)
{
    const auto found = m_entries.find(name);
    if (found == m_entries.end())
        return DialerErrors::CannotFindEntry;
    m_entries.erase(found);
    // The entry's credentials go with it, so a later entry of the same name starts without any.
    if (const auto credentials = m_credentials.find(name); credentials != m_credentials.end())
        m_credentials.erase(credentials);
    return 0;
}

std::uint32_t SimulatedDialer::entryHost(std::u16string_view name, std::u16string &host)
{
    const auto found = m_entries.find(name);
    if (found == m_entries.end())
        return DialerErrors::CannotFindEntry;
    host = found->second.host;
    return 0;
}

std::uint32_t SimulatedDialer::dial(std::u16string_view entryName, ConnectionHandle &handle)
{
    if (!m_entries.contains(entryName))
        return DialerErrors::CannotFindEntry;
    if (m_dialStartFailure != 0)
        return m_dialStartFailure;
    // The Link lives on the heap so that its address, captured by the notifier as `started`, stays
    // put when the pointer moves into m_links.
    auto link = std::make_unique<Link>();
    link->handle = m_book.open(std::u16string(entryName));
    link->outcome = m_outcome;
    link->traffic = m_traffic;
    Link &started = *link;
    // The notifier starts before the link is in m_links, so findConnected() cannot see it until
    // the emplace below.
    started.notifier =
        std::jthread([this, &started](std::stop_token stop) { runNotifier(stop, started); });
    handle = started.handle;
    m_links.emplace(handle, std::move(link));
    return 0;
}

std::uint16_t SimulatedDialer::connectState() const
{
    return m_book.connectState();
}

std::u16string SimulatedDialer::statusText() const
{
    return m_book.statusText();
}

void SimulatedDialer::refreshStatus(ConnectionHandle handle)
{
    m_book.refresh(handle);
}

void SimulatedDialer::hangUp(ConnectionHandle handle, std::chrono::milliseconds)
{
    // The notifier only ever waits on the link's condition, which a stop request ends at
    // once, so joining takes no time worth bounding.
    const auto found = m_links.find(handle);
    if (found != m_links.end())
        m_links.erase(found);
    m_book.close(handle);
}

std::optional<ActiveConnection> SimulatedDialer::firstActiveConnection()
{
    return m_book.firstActive();
}

std::uint32_t SimulatedDialer::tunnelAddress(ConnectionHandle handle, std::u16string &address)
{
    // The address is the one set by setTunnelAddress() or the initial one, the same for every
    // Connected link.
    if (findConnected(handle) == nullptr)
        return DialerErrors::NoConnection;
    address = m_tunnelAddress;
    return 0;
}

std::uint32_t SimulatedDialer::counters(ConnectionHandle handle, LinkCounters &counters)
{
    const Link *link = findConnected(handle);
    if (link == nullptr)
        return DialerErrors::NoConnection;
    // connectedAt is written by the notifier under this same mutex.
    const std::lock_guard lock(link->mutex);
    const auto up = std::chrono::steady_clock::now() - link->connectedAt;
    counters.bytesSent = bytesAfter(link->traffic.sentPerSecond, up);
    counters.bytesReceived = bytesAfter(link->traffic.receivedPerSecond, up);
    return 0;
}

std::u16string SimulatedDialer::errorText(std::uint32_t code) const
{
    return dialerErrorText(code);
}

void SimulatedDialer::runNotifier(const std::stop_token &stop, Link &link)
{
    using Kind = Outcome::Kind;
    const Outcome &outcome = link.outcome;
    // The opening states, Authenticated and the end each take an equal share of `after`.
    const auto step = outcome.after / static_cast<int>(kOpeningStates.size() + 1);
    for (const std::uint16_t state : kOpeningStates) {
        m_book.progress(link.handle, state);
        // A stop request during any pause ends the thread with no further book changes.
        if (!pause(stop, link, step))
            return;
    }
    switch (outcome.kind) {
    case Kind::NeverFinish:
        // The link stays in Authenticate, the last opening state, until a stop request from
        // hangUp() or destruction.
        pause(stop, link, std::chrono::milliseconds::max());
        return;
    case Kind::Fail:
        // Fail has no Authenticated step: the failure comes after the sixth pause.
        if (pause(stop, link, step))
            m_book.fail(link.handle, outcome.errorCode);
        return;
    case Kind::Connect:
    case Kind::ConnectThenDrop:
        m_book.progress(link.handle, DialStates::Authenticated);
        if (!pause(stop, link, step))
            return;
        {
            const std::lock_guard lock(link.mutex);
            // Stamped before Connected is reported, so a counters() call that finds the link
            // Connected measures from this moment.
            link.connectedAt = std::chrono::steady_clock::now();
        }
        m_book.progress(link.handle, DialStates::Connected);
        // As with the system's notifier, progress reports end at Connected; a later loss
        // shows in refreshStatus() only.
        if (outcome.kind == Kind::ConnectThenDrop && pause(stop, link, outcome.dropAfter))
            m_book.drop(link.handle);
        return;
    }
}

bool SimulatedDialer::pause(const std::stop_token &stop, Link &link,
                            std::chrono::milliseconds delay)
{
    // Both waits use a predicate that is never true, so they end only on the timeout or a stop
    // request, never on a stray wake.
    std::unique_lock lock(link.mutex);
    // max() takes the untimed wait, so no deadline is computed by adding it to the current time.
    if (delay == std::chrono::milliseconds::max())
        link.wake.wait(lock, stop, [] { return false; });
    else
        link.wake.wait_for(lock, stop, delay, [] { return false; });
    // True means the pause ran its full length.
    return !stop.stop_requested();
}

const SimulatedDialer::Link *SimulatedDialer::findConnected(ConnectionHandle handle) const
{
    const auto found = m_links.find(handle);
    // Null for an unknown handle and for a link in any book phase other than Connected.
    if (found == m_links.end() || m_book.phase(handle) != LinkBook::Phase::Connected)
        return nullptr;
    return found->second.get();
}

} // namespace platform
