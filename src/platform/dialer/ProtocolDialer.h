#pragma once

#include "platform/dialer/Dialer.h"
#include "platform/dialer/DialStatus.h"

#include <functional>
#include <map>
#include <string>

namespace platform {

// Hands each entry to the dialer for its protocol, chosen when the entry is written (so
// PPTP may go through one dialer and L2TP through another), and every later call about
// that entry or its connection to the same dialer. Its handles are its own.
//
// connectState(), statusText() and errorText() are those of the dialer the last dial or
// status query went to.
class ProtocolDialer : public Dialer
{
public:
    // Gives the dialer for a protocol; the dialers must outlive this one.
    using Chooser = std::function<Dialer &(VpnStrategy)>;

    explicit ProtocolDialer(Chooser choose);

    std::uint32_t writeEntry(std::u16string_view name, const DialEntry &entry) override;
    std::uint32_t writeCredentials(std::u16string_view name,
                                   const DialCredentials &credentials) override;
    std::uint32_t validateEntryName(std::u16string_view name) override;
    std::uint32_t deleteEntry(std::u16string_view name) override;
    std::uint32_t entryHost(std::u16string_view name, std::u16string &host) override;

    std::uint32_t dial(std::u16string_view entryName, ConnectionHandle &handle) override;
    std::uint16_t connectState() const override;
    std::u16string statusText() const override;
    void refreshStatus(ConnectionHandle handle) override;
    void hangUp(ConnectionHandle handle, std::chrono::milliseconds waitLimit) override;
    std::optional<ActiveConnection> firstActiveConnection() override;

    std::uint32_t tunnelAddress(ConnectionHandle handle, std::u16string &address) override;
    std::uint32_t counters(ConnectionHandle handle, LinkCounters &counters) override;
    std::u16string errorText(std::uint32_t code) const override;

private:
    struct Routed
    {
        Dialer *dialer = nullptr;
        ConnectionHandle handle = 0;
    };

    Dialer *owner(std::u16string_view name) const;
    const Routed *route(ConnectionHandle handle) const;

    Chooser m_choose;
    std::map<std::u16string, Dialer *, std::less<>> m_entries;
    std::map<ConnectionHandle, Routed> m_connections;
    ConnectionHandle m_lastHandle = 0;
    Dialer *m_current = nullptr;
    DialStatus m_status; // while no dial has gone anywhere
};

} // namespace platform
