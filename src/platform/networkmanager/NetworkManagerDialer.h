#pragma once

#include "platform/dialer/Dialer.h"
#include "platform/dialer/LinkBook.h"
#include "platform/networkmanager/NmProfile.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace platform {

class NmSecretAgent;
class NmSignalWatcher;

struct NetworkManagerDialerOptions
{
    QString busAddress;       // the system bus when empty
    QString localUser;        // the user profiles are private to; this process's user when empty
    int callTimeoutMs = 5000; // for every call to NetworkManager
    // Present when the kernel supports PPP, which the plugins' pppd needs; empty: not looked
    // at (tests whose pppd is a stand-in).
    std::string pppDevice = "/dev/ppp";
};

// Dials through NetworkManager and its PPTP and L2TP plugins, as the user the client runs
// as: NetworkManager does the privileged work, polkit decides (an active desktop session
// may: org.freedesktop.NetworkManager.network-control and settings.modify.own).
//
// Phone book: each entry is an in-memory profile (Settings.AddConnection2, flag in-memory:
// kept under /run, never on disk) made by nmProfileSettings(), private to the user and
// marked with this process (user.data "taverin.owner"). When NetworkManager is not there
// or polkit refuses the profile, the entry waits in the dialer: dial() adds the profile
// then, or refuses with a text that says why (the client shows it and goes back to idle,
// where a failed phone-book write would leave it locked). Only profiles the dialer made are
// entries; another profile of the same id is never read, dialled or deleted. At start the
// dialer deletes the user's profiles marked by a client process that no longer runs, so a
// crash leaves none behind after the next start.
//
// Credentials: the user name goes into the profile (vpn.data "user"); the password stays
// in this process and reaches NetworkManager only through the dialer's secret agent
// during an activation (NmSecretAgent), so it is never written anywhere, /run included.
//
// Dial: Manager.ActivateConnection of the profile; the state signals, received on a
// thread of the dialer's own, move the link through the dial states (NmStates.h); a dial
// that NetworkManager ends fails with rasCodeForNmReason(). Once Connected, an end of the
// active connection (its signals, NetworkManager leaving the bus, or refreshStatus()
// finding it gone) is a drop.
//
// Encryption: pppd knows no optional MPPE. The first activation requires MPPE (what a
// standard PPTP server wants); when it ends with a reason that may hide a refusal
// (mayBeRefusedEncryption(): the plugins report every pppd end that way) and the entry
// does not require encryption, the dial goes on once more without MPPE. So a server that
// offers no encryption also connects, at the cost of a second login attempt after any
// such failure.
//
// Deleting an entry whose connection is up (the client deletes the entry right after
// link-up) would make NetworkManager tear the connection down, so the entry is only
// hidden (validateEntryName and entryHost answer as if it were gone), the profile is
// marked volatile (Update2 flag 0x10: NetworkManager deletes it when the connection ends,
// whoever ends it) and the dialer deletes it when it sees the link end.
//
// Every call has a time limit (callTimeoutMs); none waits for NetworkManager longer. A
// profile whose addition timed out may still appear: the dialer deletes it when it next
// writes or deletes an entry, and when it goes.
class NetworkManagerDialer : public Dialer
{
public:
    explicit NetworkManagerDialer(NetworkManagerDialerOptions options = {});
    ~NetworkManagerDialer() override;
    NetworkManagerDialer(const NetworkManagerDialer &) = delete;
    NetworkManagerDialer &operator=(const NetworkManagerDialer &) = delete;

    // One UTF-8 line per failed call to NetworkManager; none without a sink. Called from
    // the dialer's own threads too.
    void setDiagnosticSink(std::function<void(const std::string &)> sink);

    // The object paths of the profiles this dialer holds as entries (hidden ones too).
    std::vector<QString> profilePaths() const;

    std::uint32_t writeEntry(std::u16string_view name, const DialEntry &entry) override;
    std::uint32_t writeCredentials(std::u16string_view name,
                                   const DialCredentials &credentials) override;
    std::uint32_t validateEntryName(std::u16string_view name) override;
    std::uint32_t deleteEntry(std::u16string_view name) override;
    std::uint32_t entryHost(std::u16string_view name, std::u16string &host) override;

    std::uint32_t dial(std::u16string_view entryName, ConnectionHandle &handle) override;
    std::uint16_t connectState() const override;
    std::u16string statusText() const override;
    // Asks NetworkManager whether a Connected link's active connection is still up.
    void refreshStatus(ConnectionHandle handle) override;
    // Manager.DeactivateConnection, then waits for the end within waitLimit.
    void hangUp(ConnectionHandle handle, std::chrono::milliseconds waitLimit) override;
    std::optional<ActiveConnection> firstActiveConnection() override;

    // The address of the active connection's Ip4Config; the counters of the interface
    // holding it, from /sys/class/net.
    std::uint32_t tunnelAddress(ConnectionHandle handle, std::u16string &address) override;
    std::uint32_t counters(ConnectionHandle handle, LinkCounters &counters) override;
    // The text of the last refusal of dial() for its code, else the standard text.
    std::u16string errorText(std::uint32_t code) const override;

    // Whether NetworkManager runs on the bus at `busAddress` (the system bus when empty)
    // with the plugin for `strategy` installed (a .name file under pluginFolders naming
    // the plugin's service and an existing program).
    static bool serves(VpnStrategy strategy, const QString &busAddress = {},
                       const QStringList &pluginFolders = defaultPluginFolders());
    static QStringList defaultPluginFolders();
    // The Debian package that brings the plugin for `strategy`.
    static QString pluginPackage(VpnStrategy strategy);

private:
    struct Profile
    {
        QString path; // empty while NetworkManager does not have it
        NmProfileRequest request;
        QString password;
        bool hidden = false; // deleted while its connection is up
    };
    struct Link
    {
        ConnectionHandle handle = 0;
        QString profilePath;
        QString activePath;
        bool retriedWithoutMppe = false;
        bool hangingUp = false;
        bool ended = false;
        QString address; // once Connected
    };

    struct CallResult
    {
        bool ok = false;
        QList<QVariant> arguments;
        QString errorName;
        QString errorMessage;
    };
    CallResult call(const QString &path, const QString &interface, const QString &method,
                    const QList<QVariant> &arguments) const;
    QVariant property(const QString &path, const QString &interface, const QString &name) const;
    // Reports the failure to the sink; AccessDenied for polkit's refusal, DeviceNotAvailable
    // when NetworkManager is not there, else `otherwise`.
    std::uint32_t failedCall(const CallResult &result, const std::string &what,
                             std::uint32_t otherwise);
    std::uint32_t refuse(std::uint32_t code, const std::u16string &text);

    // Deletes the user's profiles whose client process no longer runs and, with
    // `ownToo`, this dialer's profiles that are no entry any more (their deletion failed
    // while NetworkManager was away); learns the new paths of its entries (NetworkManager
    // numbers them anew when it restarts).
    void removeLeftovers(bool ownToo);
    void registerAgent();
    // Activates the profile for the link that dials it; a refusal's code and text.
    std::uint32_t activate(const QString &profilePath, const NmProfileRequest &request,
                           QString &activePath, std::u16string &refusal);
    // AddConnection2 of the profile, which learns its path; the code of a failure.
    std::uint32_t addProfile(Profile &profile);
    void deleteProfile(const QString &path);
    void forgetHidden(const QString &path);
    // Deletes the profiles whose AddConnection2 timed out but that NetworkManager added
    // after all.
    void deleteLateProfiles();

    // Signal handlers, on the watcher's thread.
    void onVpnState(const QString &activePath, uint state, uint reason);
    void onActiveState(const QString &activePath, uint state, uint reason);
    void onNetworkManagerOwner(const QString &uniqueName);
    void linkEnded(const QString &activePath, uint reason);
    void linkUp(const QString &activePath);
    bool retryWithoutMppe(ConnectionHandle handle);
    Link *linkByActivePath(const QString &activePath);
    Link *linkByHandle(ConnectionHandle handle);
    Profile *profileByName(std::u16string_view name);
    Profile *profileByPath(const QString &path);

    NetworkManagerDialerOptions m_options;
    QString m_connectionName;
    QString m_ownerMark;
    QDBusConnection m_bus;
    std::function<void(const std::string &)> m_sink;
    LinkBook m_book;

    mutable std::mutex m_mutex; // guards the fields below
    std::condition_variable m_linkEnded;
    std::map<std::u16string, Profile, std::less<>> m_profiles; // not hidden, by name
    std::vector<Profile> m_hidden;
    std::map<ConnectionHandle, Link> m_links;
    // Ends of activations no link knew yet (path → reason): a dial learns its path only
    // when ActivateConnection returns, and a fast failure may be signalled before.
    std::map<QString, uint> m_unclaimedEnds;
    std::vector<QString> m_lateProfiles; // uuids of profiles whose addition timed out
    std::uint32_t m_refusalCode = 0;
    std::u16string m_refusalText;

    QThread m_agentThread;
    QThread m_watcherThread;
    std::unique_ptr<NmSecretAgent> m_agent;
    std::unique_ptr<NmSignalWatcher> m_watcher;
};

} // namespace platform
