/*
 * Routes every Dialer call to one of several inner dialers. Entries are bound to a dialer in
 * m_entries when written, using the Chooser's pick for the entry's strategy. Connections get
 * handles of their own in m_connections, each pointing at its dialer and that dialer's handle.
 * m_current remembers the dialer that the last dial or refresh reached, and connectState(),
 * statusText() and errorText() answer through it, or through m_status when no dialer was reached.
 */
#include "platform/dialer/ProtocolDialer.h"

#include "platform/dialer/DialerText.h"
#include "platform/dialer/DialTargetRules.h"

#include <utility>

namespace platform {

ProtocolDialer::ProtocolDialer(Chooser choose) : m_choose(std::move(choose)) {}

std::uint32_t ProtocolDialer::writeEntry(std::u16string_view name, const DialEntry &entry)
{
    Dialer &chosen = m_choose(entry.strategy);
    // An entry that moves to another protocol is deleted from its old dialer first, so that two
    // dialers do not both hold it. Errors from that deletion are ignored.
    if (Dialer *previous = owner(name); previous != nullptr && previous != &chosen)
        previous->deleteEntry(name);
    const std::uint32_t code = chosen.writeEntry(name, entry);
    // The binding is made only when the write succeeds.
    if (code == 0)
        m_entries.insert_or_assign(std::u16string(name), &chosen);
    return code;
}

std::uint32_t ProtocolDialer::writeCredentials(std::u16string_view name,
                                               const DialCredentials &credentials)
{
    Dialer *dialer = owner(name);
    return dialer == nullptr ? DialerErrors::CannotFindEntry
                             : dialer->writeCredentials(name, credentials);
}

std::uint32_t ProtocolDialer::validateEntryName(std::u16string_view name)
{
    // A known entry gets its dialer's answer, such as EntryExists. An unknown one gets only the
    // syntax check.
    if (Dialer *dialer = owner(name))
        return dialer->validateEntryName(name);
    return isValidEntryName(name) ? 0 : DialerErrors::InvalidName;
}

std::uint32_t ProtocolDialer::deleteEntry(std::u16string_view name)
{
    Dialer *dialer = owner(name);
    if (dialer == nullptr)
        return DialerErrors::CannotFindEntry;
    const std::uint32_t code = dialer->deleteEntry(name);
    // The binding is kept while the dialer still reports the entry as existing, so that after a
    // failed delete later calls still reach it.
    if (dialer->validateEntryName(name) != DialerErrors::EntryExists)
        m_entries.erase(m_entries.find(name));
    return code;
}

std::uint32_t ProtocolDialer::entryHost(std::u16string_view name, std::u16string &host)
{
    Dialer *dialer = owner(name);
    return dialer == nullptr ? DialerErrors::CannotFindEntry : dialer->entryHost(name, host);
}

std::uint32_t ProtocolDialer::dial(std::u16string_view entryName, ConnectionHandle &handle)
{
    Dialer *dialer = owner(entryName);
    if (dialer == nullptr) {
        // Clearing m_current makes connectState() and statusText() report m_status's
        // CannotFindEntry instead of an earlier dialer's state.
        m_current = nullptr;
        m_status.set(DialerErrors::CannotFindEntry);
        return DialerErrors::CannotFindEntry;
    }
    // Set before dialling, so the state and text of a failed dial come from the dialer that tried
    // it.
    m_current = dialer;
    ConnectionHandle inner = 0;
    const std::uint32_t code = dialer->dial(entryName, inner);
    if (code != 0)
        return code;
    // Outer handles start at 1 and only increase, so two dialers that both return inner handle 1
    // still get distinct outer handles, 1 and 2.
    handle = ++m_lastHandle;
    m_connections.emplace(handle, Routed{dialer, inner});
    return 0;
}

std::uint16_t ProtocolDialer::connectState() const
{
    return m_current != nullptr ? m_current->connectState() : m_status.state();
}

std::u16string ProtocolDialer::statusText() const
{
    return m_current != nullptr ? m_current->statusText() : m_status.text();
}

void ProtocolDialer::refreshStatus(ConnectionHandle handle)
{
    const Routed *routed = route(handle);
    // An unknown handle switches status reporting to m_status with NoConnection.
    if (routed == nullptr) {
        m_current = nullptr;
        m_status.set(DialerErrors::NoConnection);
        return;
    }
    m_current = routed->dialer;
    routed->dialer->refreshStatus(routed->handle);
}

void ProtocolDialer::hangUp(ConnectionHandle handle, std::chrono::milliseconds waitLimit)
{
    const auto found = m_connections.find(handle);
    if (found == m_connections.end())
        return;
    // The route is dropped whatever the inner dialer does, and an unknown handle is silently
    // ignored.
    found->second.dialer->hangUp(found->second.handle, waitLimit);
    m_connections.erase(found);
}

std::optional<ActiveConnection> ProtocolDialer::firstActiveConnection()
{
    for (const auto &[handle, routed] : m_connections) {
        // Each dialer reports only its own first connection. It counts only when that is this
        // route's inner handle, and the map's order makes the lowest outer handle win.
        const std::optional<ActiveConnection> active = routed.dialer->firstActiveConnection();
        if (active && active->handle == routed.handle)
            return ActiveConnection{active->entryName, handle};
    }
    return std::nullopt;
}

std::uint32_t ProtocolDialer::tunnelAddress(ConnectionHandle handle, std::u16string &address)
{
    const Routed *routed = route(handle);
    return routed == nullptr ? DialerErrors::NoConnection
                             : routed->dialer->tunnelAddress(routed->handle, address);
}

std::uint32_t ProtocolDialer::counters(ConnectionHandle handle, LinkCounters &counters)
{
    const Routed *routed = route(handle);
    return routed == nullptr ? DialerErrors::NoConnection
                             : routed->dialer->counters(routed->handle, counters);
}

std::u16string ProtocolDialer::errorText(std::uint32_t code) const
{
    return m_current != nullptr ? m_current->errorText(code) : dialerErrorText(code);
}

Dialer *ProtocolDialer::owner(std::u16string_view name) const
{
    // The std::less<> comparator lets a u16string_view be looked up without building a string.
    const auto found = m_entries.find(name);
    return found == m_entries.end() ? nullptr : found->second;
}

const ProtocolDialer::Routed *ProtocolDialer::route(ConnectionHandle handle) const
{
    const auto found = m_connections.find(handle);
    return found == m_connections.end() ? nullptr : &found->second;
}

} // namespace platform
