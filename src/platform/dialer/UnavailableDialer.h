#pragma once

#include "platform/dialer/Dialer.h"
#include "platform/dialer/DialStatus.h"

#include <functional>
#include <map>
#include <string>

namespace platform {

// Stands where no dialer can work on this machine (for example neither NetworkManager
// with the protocol's plugin nor root rights for pppd): the phone book is kept in memory,
// and every dial is refused at once with DeviceNotAvailable and a text that says what is
// missing, so the client shows it and goes back to idle.
class UnavailableDialer : public Dialer
{
public:
    // Gives the text for a dial of the protocol: what to install or change.
    using Reason = std::function<std::u16string(VpnStrategy)>;

    explicit UnavailableDialer(Reason reason);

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
    // The text of the last refusal for DeviceNotAvailable.
    std::u16string errorText(std::uint32_t code) const override;

private:
    Reason m_reason;
    std::map<std::u16string, DialEntry, std::less<>> m_entries;
    std::u16string m_refusal;
    DialStatus m_status;
};

} // namespace platform
