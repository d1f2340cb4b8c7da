#pragma once

#include "platform/dialer/Dialer.h"
#include "platform/dialer/DialStatus.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace platform {

// The bookkeeping every dialer repeats: the handles of the dials it started, where each
// link stands, and the state word and status text the client reads. A dialer keeps what
// is its own (threads, processes, bus objects) beside it, under the same handles.
//
// Thread-safe: the GUI thread opens, refreshes and closes links while notifiers report
// progress from their own threads. Reports about a handle that is closed, or closing,
// change nothing, so a notifier that ends after a hang-up cannot touch the state word.
//
// The state word follows the rules of Dialer: open() and the reports of a dial write it,
// refresh() writes the link's state (or NoConnection), refuse() writes a dial's refusal;
// a drop after Connected does not write it (refresh() shows it).
class LinkBook
{
public:
    enum class Phase { Dialling, Connected, Failed, Dropped };

    // A new link in Dialling at OpenPort, under a handle never given before; the state
    // word becomes OpenPort.
    ConnectionHandle open(std::u16string entryName);
    // The link goes away, e.g. once hung up; its handle then names no connection.
    void close(ConnectionHandle handle);
    // From now on reports about the link change nothing; it stays listed until closed.
    void beginClosing(ConnectionHandle handle);

    // A dial still going reaches `state` (Connected makes it Connected). False when the
    // link is not dialling (or is closing) and nothing changed.
    bool progress(ConnectionHandle handle, std::uint16_t state);
    // A dial still going fails with `code`, and the status text is `text` (the code's
    // standard text when empty). A Connected link has dropped instead. False when neither.
    bool fail(ConnectionHandle handle, std::uint32_t code, std::u16string text = {});
    // A Connected link has gone down. False when it was not Connected.
    bool drop(ConnectionHandle handle);

    // Refreshes the state word for the client's status query.
    void refresh(ConnectionHandle handle);
    // A dial refused before it started: the state word becomes `code`, with `text`.
    void refuse(std::uint32_t code, std::u16string text = {});

    std::optional<Phase> phase(ConnectionHandle handle) const;
    std::optional<std::u16string> entryName(ConnectionHandle handle) const;
    // The first link, by handle, that is dialling or connected and not closing.
    std::optional<ActiveConnection> firstActive() const;

    std::uint16_t connectState() const { return m_status.state(); }
    std::u16string statusText() const { return m_status.text(); }

private:
    struct Link
    {
        std::u16string entryName;
        Phase phase = Phase::Dialling;
        std::uint16_t state = DialStates::OpenPort; // a DialStates value or an error code
        bool closing = false;
    };

    Link *find(ConnectionHandle handle);
    const Link *find(ConnectionHandle handle) const;

    mutable std::mutex m_mutex; // guards the links and the last handle
    std::map<ConnectionHandle, Link> m_links;
    ConnectionHandle m_lastHandle = 0;
    DialStatus m_status;
};

} // namespace platform
