/*
 * Keeps, under one mutex, the map from connection handle to each link's phase and state, along
 * with the shared state word and text. open() starts a link in Dialling. progress(), fail() and
 * drop() move a link on only while it is not closing, so reports that arrive after beginClosing()
 * or close() are ignored. refresh() and refuse() write the state word without changing any link.
 */
#include "platform/dialer/LinkBook.h"

#include <utility>

namespace platform {

ConnectionHandle LinkBook::open(std::u16string entryName)
{
    const std::lock_guard lock(m_mutex);
    // Pre-increment from 0, so the first handle is 1, 0 is never handed out, and a closed handle
    // is not reused.
    const ConnectionHandle handle = ++m_lastHandle;
    m_links.emplace(handle, Link{std::move(entryName)});
    // The state word is shared, so every new dial resets it to OpenPort whatever other links show.
    m_status.set(DialStates::OpenPort);
    return handle;
}

void LinkBook::close(ConnectionHandle handle)
{
    const std::lock_guard lock(m_mutex);
    m_links.erase(handle);
}

void LinkBook::beginClosing(ConnectionHandle handle)
{
    const std::lock_guard lock(m_mutex);
    if (Link *link = find(handle))
        link->closing = true;
}

bool LinkBook::progress(ConnectionHandle handle, std::uint16_t state)
{
    const std::lock_guard lock(m_mutex);
    Link *link = find(handle);
    if (link == nullptr || link->closing || link->phase != Phase::Dialling)
        return false;
    link->state = state;
    if (state == DialStates::Connected)
        link->phase = Phase::Connected;
    m_status.set(state);
    return true;
}

bool LinkBook::fail(ConnectionHandle handle, std::uint32_t code, std::u16string text)
{
    const std::lock_guard lock(m_mutex);
    Link *link = find(handle);
    if (link == nullptr || link->closing)
        return false;
    // A failure report on a Connected link only marks it Dropped and leaves the state word as it
    // is. A Failed or Dropped link accepts no further report.
    if (link->phase == Phase::Connected) {
        // As with the system's notifier, progress reports end at Connected; the loss
        // shows in refresh() only.
        link->phase = Phase::Dropped;
        return true;
    }
    if (link->phase != Phase::Dialling)
        return false;
    link->phase = Phase::Failed;
    // The error code goes into the 16-bit state word, so refresh() later shows the code that
    // failed the dial.
    link->state = static_cast<std::uint16_t>(code);
    m_status.set(link->state, std::move(text));
    return true;
}

bool LinkBook::drop(ConnectionHandle handle)
{
    const std::lock_guard lock(m_mutex);
    Link *link = find(handle);
    if (link == nullptr || link->closing || link->phase != Phase::Connected)
        return false;
    link->phase = Phase::Dropped;
    return true;
}

void LinkBook::refresh(ConnectionHandle handle)
{
    const std::lock_guard lock(m_mutex);
    const Link *link = find(handle);
    // An unknown handle or a Dropped link gives NoConnection. A Failed link gives its stored error
    // code, and a Dialling or Connected link gives the last state it reached.
    m_status.set(link == nullptr || link->phase == Phase::Dropped ? DialerErrors::NoConnection
                                                                  : link->state);
}

void LinkBook::refuse(std::uint32_t code, std::u16string text)
{
    const std::lock_guard lock(m_mutex);
    m_status.set(static_cast<std::uint16_t>(code), std::move(text));
}

std::optional<LinkBook::Phase> LinkBook::phase(ConnectionHandle handle) const
{
    const std::lock_guard lock(m_mutex);
    const Link *link = find(handle);
    return link == nullptr ? std::nullopt : std::optional(link->phase);
}

std::optional<std::u16string> LinkBook::entryName(ConnectionHandle handle) const
{
    const std::lock_guard lock(m_mutex);
    const Link *link = find(handle);
    return link == nullptr ? std::nullopt : std::optional(link->entryName);
}

std::optional<ActiveConnection> LinkBook::firstActive() const
{
    const std::lock_guard lock(m_mutex);
    // std::map iterates in handle order, so the lowest active handle wins.
    for (const auto &[handle, link] : m_links) {
        if (!link.closing && (link.phase == Phase::Dialling || link.phase == Phase::Connected))
            return ActiveConnection{link.entryName, handle};
    }
    return std::nullopt;
}

LinkBook::Link *LinkBook::find(ConnectionHandle handle)
{
    const auto found = m_links.find(handle);
    return found == m_links.end() ? nullptr : &found->second;
}

const LinkBook::Link *LinkBook::find(ConnectionHandle handle) const
{
    const auto found = m_links.find(handle);
    return found == m_links.end() ? nullptr : &found->second;
}

} // namespace platform
