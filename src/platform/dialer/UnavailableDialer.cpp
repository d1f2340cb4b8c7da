/*
 * Keeps a phone book in memory with the same name and host checks as a real dialer, but never
 * connects: dial() asks m_reason for a text matching the entry's strategy, stores it as the last
 * refusal and in m_status, and returns DeviceNotAvailable. errorText() hands that text back for
 * DeviceNotAvailable, so the client can show what is missing. Every per-connection query answers
 * NoConnection or nothing.
 */
#include "platform/dialer/UnavailableDialer.h"

#include "platform/dialer/DialerText.h"
#include "platform/dialer/DialTargetRules.h"

#include <utility>

namespace platform {

UnavailableDialer::UnavailableDialer(Reason reason) : m_reason(std::move(reason)) {}

std::uint32_t UnavailableDialer::writeEntry(std::u16string_view name, const DialEntry &entry)
{
    if (!isValidEntryName(name))
        return DialerErrors::InvalidName;
    if (!isValidHost(entry.host))
        return DialerErrors::InvalidParameter;
    m_entries.insert_or_assign(std::u16string(name), entry);
    return 0;
}

// Credentials are accepted but not stored; only whether the entry exists decides the result.
std::uint32_t UnavailableDialer::writeCredentials(std::u16string_view name, const DialCredentials &)
{
    return m_entries.contains(name) ? 0 : DialerErrors::CannotFindEntry;
}

std::uint32_t UnavailableDialer::validateEntryName(std::u16string_view name)
{
    if (!isValidEntryName(name))
        return DialerErrors::InvalidName;
    return m_entries.contains(name) ? DialerErrors::EntryExists : 0;
}

std::uint32_t UnavailableDialer::deleteEntry(std::u16string_view name)
{
    const auto found = m_entries.find(name);
    if (found == m_entries.end())
        return DialerErrors::CannotFindEntry;
    m_entries.erase(found);
    return 0;
}

std::uint32_t UnavailableDialer::entryHost(std::u16string_view name, std::u16string &host)
{
    const auto found = m_entries.find(name);
    if (found == m_entries.end())
        return DialerErrors::CannotFindEntry;
    host = found->second.host;
    return 0;
}

std::uint32_t UnavailableDialer::dial(std::u16string_view entryName, ConnectionHandle &)
{
    const auto found = m_entries.find(entryName);
    if (found == m_entries.end()) {
        // An unknown entry leaves m_refusal as it was and records CannotFindEntry in the status.
        m_status.set(DialerErrors::CannotFindEntry);
        return DialerErrors::CannotFindEntry;
    }
    // The text depends on the entry's protocol, so each dial computes it afresh.
    m_refusal = m_reason(found->second.strategy);
    m_status.set(DialerErrors::DeviceNotAvailable, m_refusal);
    return DialerErrors::DeviceNotAvailable;
}

std::uint16_t UnavailableDialer::connectState() const
{
    return m_status.state();
}

std::u16string UnavailableDialer::statusText() const
{
    return m_status.text();
}

void UnavailableDialer::refreshStatus(ConnectionHandle)
{
    // No dial ever starts, so every handle reads as having no connection.
    m_status.set(DialerErrors::NoConnection);
}

void UnavailableDialer::hangUp(ConnectionHandle, std::chrono::milliseconds) {}

std::optional<ActiveConnection> UnavailableDialer::firstActiveConnection()
{
    return std::nullopt;
}

std::uint32_t UnavailableDialer::tunnelAddress(ConnectionHandle, std::u16string &)
{
    return DialerErrors::NoConnection;
}

std::uint32_t UnavailableDialer::counters(ConnectionHandle, LinkCounters &)
{
    return DialerErrors::NoConnection;
}

std::u16string UnavailableDialer::errorText(std::uint32_t code) const
{
    // Before the first refusal, or when m_reason gave an empty text, the generic text for the code
    // is used.
    return code == DialerErrors::DeviceNotAvailable && !m_refusal.empty() ? m_refusal
                                                                          : dialerErrorText(code);
}

} // namespace platform
