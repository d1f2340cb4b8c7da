/*
 * Keeps dial entries as in-memory NetworkManager VPN profiles over a private D-Bus connection. It
 * activates those profiles and follows each activation as a Link keyed by the handle that a
 * LinkBook hands out. Profiles, links, hidden profiles, unclaimed ends, late uuids and the last
 * refusal are all shared under m_mutex. D-Bus calls are made without holding that mutex: a method
 * copies what it needs under the lock, makes the blocking call, then looks the record up again
 * before writing back. State signals come in on the watcher thread through onVpnState,
 * onActiveState and onNetworkManagerOwner, all of which finish in linkUp or linkEnded. Passwords
 * reach NetworkManager through the secret agent, which runs on its own thread.
 */
#include "platform/networkmanager/NetworkManagerDialer.h"

#include "platform/dialer/DialerText.h"
#include "platform/dialer/DialTargetRules.h"
#include "platform/networkmanager/NmBus.h"
#include "platform/networkmanager/NmSecretAgent.h"
#include "platform/networkmanager/NmSignalWatcher.h"
#include "platform/networkmanager/NmStates.h"

#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QRegularExpression>
#include <QSettings>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <pwd.h>
#include <unistd.h>

namespace platform {

namespace {

// Every call below goes to NmService, at whichever object path and interface these constants name.
const QString SettingsPath = QStringLiteral("/org/freedesktop/NetworkManager/Settings");
const QString SettingsInterface = QStringLiteral("org.freedesktop.NetworkManager.Settings");
const QString ProfileInterface =
    QStringLiteral("org.freedesktop.NetworkManager.Settings.Connection");
const QString VpnInterface = QStringLiteral("org.freedesktop.NetworkManager.VPN.Connection");
const QString AgentManagerPath = QStringLiteral("/org/freedesktop/NetworkManager/AgentManager");
const QString AgentManagerInterface = QStringLiteral("org.freedesktop.NetworkManager.AgentManager");

// Settings.AddConnection2 and Settings.Connection.Update2 flags.
constexpr uint InMemory = 0x2;
// Volatile is used only when an entry is deleted while its connection is still live, so that
// NetworkManager removes the profile itself once the connection ends.
constexpr uint Volatile = 0x10;
// Set only on AddConnection2, so that a profile added here is brought up only by an explicit
// ActivateConnection.
constexpr uint BlockAutoconnect = 0x20;
// Passed on Update2 calls made while a connection may be live: marking a profile volatile and
// rewriting it for the retry without MPPE.
constexpr uint NoReapply = 0x40;

// How long a NetworkManager that has come back may take to read its profiles.
constexpr int StartupWaitMs = 30000;

// Unclaimed ends kept for activations whose path the dial does not know yet.
constexpr std::size_t MaxUnclaimedEnds = 32;

// Each dialer takes the next value, which makes its bus connection name, owner mark and agent
// identifier distinct from those of other dialers in the same process.
std::atomic<int> connectionCounter{0};

QString processUserName()
{
    const passwd *entry = ::getpwuid(::getuid());
    // Falls back to the numeric uid when there is no passwd entry, so localUser is never empty.
    return entry != nullptr ? QString::fromLocal8Bit(entry->pw_name) : QString::number(::getuid());
}

bool isAbsence(const QString &errorName)
{
    // Error names read as NetworkManager not being there. failedCall maps them to
    // DeviceNotAvailable, and activate uses them to choose its not-running refusal.
    return errorName == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
           errorName == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner") ||
           errorName == QLatin1String("org.freedesktop.DBus.Error.NoReply") ||
           errorName == QLatin1String("org.freedesktop.DBus.Error.Timeout") ||
           errorName == QLatin1String("org.freedesktop.DBus.Error.TimedOut") ||
           errorName == QLatin1String("org.freedesktop.DBus.Error.Disconnected") ||
           errorName == QLatin1String("org.freedesktop.DBus.Error.NoServer");
}

// A call that NetworkManager may still carry out.
bool isTimeout(const QString &errorName)
{
    // A subset of isAbsence. After one of these, addProfile records the profile's uuid so
    // deleteLateProfiles can remove the profile if it turns up later.
    return errorName == QLatin1String("org.freedesktop.DBus.Error.NoReply") ||
           errorName == QLatin1String("org.freedesktop.DBus.Error.Timeout") ||
           errorName == QLatin1String("org.freedesktop.DBus.Error.TimedOut");
}

std::optional<std::uint64_t> readCounter(const QString &file)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return std::nullopt;
    bool ok = false;
    const std::uint64_t value = in.readAll().trimmed().toULongLong(&ok);
    // Nothing is returned when the file cannot be opened or its trimmed contents are not an
    // unsigned number.
    return ok ? std::optional(value) : std::nullopt;
}

QString interfaceHolding(const QString &address)
{
    const QHostAddress wanted(address);
    // Returns the first interface holding that address, or an empty name when none does.
    for (const QNetworkInterface &interface : QNetworkInterface::allInterfaces()) {
        for (const QNetworkAddressEntry &entry : interface.addressEntries()) {
            if (entry.ip() == wanted)
                return interface.name();
        }
    }
    return {};
}

bool isPlainInterfaceName(const QString &name)
{
    // Only letters, digits, '_' and '-' are allowed, at most 15 of them, the Linux limit for
    // interface names. An empty name or one containing '/' or '.' never reaches the sysfs path
    // built in counters.
    static const QRegularExpression plain(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_-]{1,15}")));
    return plain.match(name).hasMatch();
}

} // namespace

NetworkManagerDialer::NetworkManagerDialer(NetworkManagerDialerOptions options)
    : m_options(std::move(options)),
      m_connectionName(QStringLiteral("taverin-networkmanager-%1").arg(++connectionCounter)),
      m_ownerMark(nmProcessMark() + QStringLiteral(" %1").arg(connectionCounter.load())),
      m_bus(connectNmBus(m_options.busAddress, m_connectionName))
{
    // Registers the D-Bus types before any settings map is marshalled by the calls below.
    registerNmTypes();
    if (m_options.localUser.isEmpty())
        m_options.localUser = processUserName();

    // Both worker threads are started before the bus is checked, so the destructor's quit and wait
    // calls always have running threads to stop.
    m_agent = std::make_unique<NmSecretAgent>();
    m_agent->moveToThread(&m_agentThread);
    m_agentThread.start();
    m_watcher = std::make_unique<NmSignalWatcher>(NmSignalWatcher::Handlers{
        [this](const QString &path, uint state, uint reason) { onVpnState(path, state, reason); },
        [this](const QString &path, uint state, uint reason) {
            onActiveState(path, state, reason);
        },
        [this](const QString &owner) { onNetworkManagerOwner(owner); }});
    m_watcher->moveToThread(&m_watcherThread);
    m_watcherThread.start();
    if (!m_bus.isConnected())
        return;
    m_bus.registerObject(QString::fromLatin1(NmSecretAgent::ObjectPath), m_agent.get(),
                         QDBusConnection::ExportAllSlots);
    // An empty path subscribes to the signal from every object, so each active connection is
    // covered without a subscription of its own.
    m_bus.connect(NmService, QString(), VpnInterface, QStringLiteral("VpnStateChanged"),
                  m_watcher.get(), SLOT(vpnStateChanged(QDBusMessage)));
    m_bus.connect(NmService, QString(), ActiveInterface, QStringLiteral("StateChanged"),
                  m_watcher.get(), SLOT(activeStateChanged(QDBusMessage)));
    m_bus.connect(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                  QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameOwnerChanged"),
                  m_watcher.get(), SLOT(nameOwnerChanged(QString, QString, QString)));

    QDBusMessage owner = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetNameOwner"));
    owner.setArguments({NmService});
    const QDBusMessage reply = m_bus.call(owner, QDBus::Block, m_options.callTimeoutMs);
    // The agent and the leftover sweep run only when NetworkManager owns its name now. Otherwise
    // onNetworkManagerOwner does them once the name appears.
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
        m_agent->setNetworkManagerOwner(reply.arguments().at(0).toString());
        registerAgent();
        // With false, profiles of this process are not adopted. Only profiles whose marking
        // process no longer runs are deleted.
        removeLeftovers(false);
    }
}

NetworkManagerDialer::~NetworkManagerDialer()
{
    std::vector<QString> active;
    std::vector<QString> profiles;
    {
        const std::lock_guard lock(m_mutex);
        for (auto &[handle, link] : m_links) {
            // Setting hangingUp stops linkEnded from starting an MPPE retry while teardown is
            // under way.
            link.hangingUp = true;
            if (!link.ended && !link.activePath.isEmpty())
                active.push_back(link.activePath);
        }
        for (const auto &[name, profile] : m_profiles) {
            if (!profile.path.isEmpty())
                profiles.push_back(profile.path);
        }
        for (const Profile &profile : m_hidden)
            profiles.push_back(profile.path);
    }
    // Without a bus, nothing can be deactivated or deleted. The threads are still stopped below.
    if (m_bus.isConnected()) {
        for (const QString &path : active)
            call(NmPath, NmService, QStringLiteral("DeactivateConnection"),
                 {QVariant::fromValue(QDBusObjectPath(path))});
        for (const QString &path : profiles)
            deleteProfile(path);
        deleteLateProfiles();
        call(AgentManagerPath, AgentManagerInterface, QStringLiteral("Unregister"), {});
        m_bus.unregisterObject(QString::fromLatin1(NmSecretAgent::ObjectPath));
    }
    // The bus is disconnected before the threads are stopped, so no new signals are delivered to
    // the watcher while it winds down.
    QDBusConnection::disconnectFromBus(m_connectionName);
    m_watcherThread.quit();
    m_agentThread.quit();
    m_watcherThread.wait();
    m_agentThread.wait();
}

void NetworkManagerDialer::setDiagnosticSink(std::function<void(const std::string &)> sink)
{
    m_sink = std::move(sink);
}

std::vector<QString> NetworkManagerDialer::profilePaths() const
{
    const std::lock_guard lock(m_mutex);
    std::vector<QString> paths;
    // Entries that never reached NetworkManager have an empty path and are left out. Hidden
    // profiles always have a path.
    for (const auto &[name, profile] : m_profiles) {
        if (!profile.path.isEmpty())
            paths.push_back(profile.path);
    }
    for (const Profile &profile : m_hidden)
        paths.push_back(profile.path);
    return paths;
}

std::uint32_t NetworkManagerDialer::writeEntry(std::u16string_view name, const DialEntry &entry)
{
    if (!isValidEntryName(name))
        return DialerErrors::InvalidName;
    if (!isValidHost(entry.host))
        return DialerErrors::InvalidParameter;
    deleteLateProfiles();
    std::optional<Profile> existing;
    {
        const std::lock_guard lock(m_mutex);
        if (const Profile *profile = profileByName(name))
            existing = *profile;
    }
    // The entry is copied under the lock and written back only after Update2. If the entry was
    // deleted during the call, the write-back finds nothing and the new settings stay only in
    // NetworkManager.
    if (existing) {
        // As with a phone book, writing an entry again replaces it; its credentials stay.
        NmProfileRequest request = existing->request;
        request.entry = entry;
        // Setting requireMppe on every rewrite undoes an earlier retry without MPPE, so the next
        // dial tries with encryption again.
        request.requireMppe = true;
        // An entry that never reached NetworkManager is changed only in memory. dial adds it later
        // with these settings.
        if (!existing->path.isEmpty()) {
            const CallResult result =
                call(existing->path, ProfileInterface, QStringLiteral("Update2"),
                     {QVariant::fromValue(nmProfileSettings(request)),
                      QVariant::fromValue(InMemory), QVariantMap()});
            if (!result.ok)
                return failedCall(result, "profile not rewritten",
                                  DialerErrors::CannotLoadPhonebook);
        }
        const std::lock_guard lock(m_mutex);
        if (Profile *profile = profileByName(name))
            profile->request = request;
        return 0;
    }

    Profile profile;
    profile.request.name = QString::fromStdU16String(std::u16string(name));
    // A fresh uuid for every new entry. removeLeftovers and deleteLateProfiles find profiles by
    // this uuid.
    profile.request.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    profile.request.entry = entry;
    profile.request.localUser = m_options.localUser;
    profile.request.ownerMark = m_ownerMark;
    // On success addProfile fills in profile.path. On failure the path stays empty.
    const std::uint32_t code = addProfile(profile);
    // Where NetworkManager is away or polkit refuses, the entry waits in this dialer, and
    // the dial says why it cannot go on: the client then shows it and goes back to idle.
    if (code != 0 && code != DialerErrors::AccessDenied && code != DialerErrors::DeviceNotAvailable)
        return code;
    const std::lock_guard lock(m_mutex);
    m_profiles.insert_or_assign(std::u16string(name), std::move(profile));
    return 0;
}

std::uint32_t NetworkManagerDialer::writeCredentials(std::u16string_view name,
                                                     const DialCredentials &credentials)
{
    std::optional<Profile> existing;
    {
        const std::lock_guard lock(m_mutex);
        if (const Profile *profile = profileByName(name))
            existing = *profile;
    }
    if (!existing)
        return DialerErrors::CannotFindEntry;
    NmProfileRequest request = existing->request;
    // The user name goes into the profile's settings. The password stays only in this dialer until
    // dial hands it to the agent.
    request.dialUser = QString::fromStdU16String(credentials.user);
    if (!existing->path.isEmpty()) {
        const CallResult result = call(existing->path, ProfileInterface, QStringLiteral("Update2"),
                                       {QVariant::fromValue(nmProfileSettings(request)),
                                        QVariant::fromValue(InMemory), QVariantMap()});
        if (!result.ok)
            return failedCall(result, "user name not stored", DialerErrors::CannotLoadPhonebook);
    }
    const std::lock_guard lock(m_mutex);
    if (Profile *profile = profileByName(name)) {
        profile->request = request;
        profile->password = QString::fromStdU16String(credentials.password);
    }
    return 0;
}

std::uint32_t NetworkManagerDialer::validateEntryName(std::u16string_view name)
{
    if (!isValidEntryName(name))
        return DialerErrors::InvalidName;
    const std::lock_guard lock(m_mutex);
    return profileByName(name) != nullptr ? DialerErrors::EntryExists : 0;
}

std::uint32_t NetworkManagerDialer::deleteEntry(std::u16string_view name)
{
    deleteLateProfiles();
    QString path;
    bool inUse = false;
    {
        const std::lock_guard lock(m_mutex);
        const auto found = m_profiles.find(name);
        if (found == m_profiles.end())
            return DialerErrors::CannotFindEntry;
        path = found->second.path;
        // An entry with no path exists only in this dialer, so forgetting it needs no call to
        // NetworkManager.
        if (path.isEmpty()) {
            m_profiles.erase(found);
            return 0;
        }
        for (const auto &[handle, link] : m_links)
            inUse = inUse || (link.profilePath == path && !link.ended);
        if (inUse) {
            // A profile in use moves to m_hidden. The name is free for a new entry, while
            // profileByPath can still find the profile until its link is closed by hangUp or ends
            // in linkEnded.
            found->second.hidden = true;
            m_hidden.push_back(std::move(found->second));
        }
        m_profiles.erase(found);
    }
    if (!inUse) {
        // The password is forgotten before the profile is deleted, so the agent no longer holds
        // secrets for that path.
        m_agent->forget(path);
        deleteProfile(path);
        return 0;
    }
    // Deleting it now would end the connection; NetworkManager deletes a volatile profile
    // when its connection ends, also when this process is gone by then.
    const CallResult result =
        call(path, ProfileInterface, QStringLiteral("Update2"),
             {QVariant::fromValue(NmSettings()),
              QVariant::fromValue(InMemory | Volatile | NoReapply), QVariantMap()});
    if (!result.ok)
        failedCall(result, "profile not marked volatile", 0);
    return 0;
}

std::uint32_t NetworkManagerDialer::entryHost(std::u16string_view name, std::u16string &host)
{
    const std::lock_guard lock(m_mutex);
    const Profile *profile = profileByName(name);
    if (profile == nullptr)
        return DialerErrors::CannotFindEntry;
    host = profile->request.entry.host;
    return 0;
}

std::uint32_t NetworkManagerDialer::dial(std::u16string_view entryName, ConnectionHandle &handle)
{
    std::optional<Profile> profile;
    {
        const std::lock_guard lock(m_mutex);
        if (const Profile *found = profileByName(entryName))
            profile = *found;
    }
    if (!profile)
        return refuse(DialerErrors::CannotFindEntry,
                      dialerErrorText(DialerErrors::CannotFindEntry));
    // Without PPP in the kernel the plugin's pppd ends at once, and NetworkManager reports
    // only that the plugin stopped: say what is missing before asking it.
    if (!m_options.pppDevice.empty() &&
        !QFileInfo::exists(QString::fromStdString(m_options.pppDevice)))
        return refuse(DialerErrors::DeviceNotAvailable, noKernelPppText(m_options.pppDevice));
    // An entry without a path is added now. Its path is then copied back to the stored entry, so
    // the next dial reuses the same profile.
    if (profile->path.isEmpty()) {
        deleteLateProfiles();
        if (const std::uint32_t code = addProfile(*profile); code != 0) {
            return refuse(code, code == DialerErrors::AccessDenied
                                    ? u"NetworkManager 拒绝了此用户添加连接（polkit 未授权 "
                                      u"settings.modify.own）"
                                    : u"NetworkManager 没有运行");
        }
        const std::lock_guard lock(m_mutex);
        if (Profile *placed = profileByName(entryName))
            placed->path = profile->path;
    }

    // The link is registered before activation. A state signal that arrives during
    // ActivateConnection then finds the link once activate sets its path, or waits in
    // m_unclaimedEnds until then.
    const ConnectionHandle next = m_book.open(std::u16string(entryName));
    {
        const std::lock_guard lock(m_mutex);
        Link link;
        link.handle = next;
        link.profilePath = profile->path;
        m_links.emplace(next, std::move(link));
    }
    // The password must be with the agent before ActivateConnection, because NetworkManager may
    // ask for secrets during activation.
    m_agent->give(profile->path, profile->password);
    std::u16string refusal;
    QString activePath;
    const std::uint32_t code = activate(profile->path, profile->request, activePath, refusal);
    // On failure the link, the agent's password and the book handle are all undone, so a failed
    // dial leaves nothing open.
    if (code != 0) {
        {
            const std::lock_guard lock(m_mutex);
            m_links.erase(next);
        }
        m_agent->forget(profile->path);
        m_book.close(next);
        return refuse(code, refusal);
    }
    handle = next;
    return 0;
}

std::uint16_t NetworkManagerDialer::connectState() const
{
    return m_book.connectState();
}

std::u16string NetworkManagerDialer::statusText() const
{
    return m_book.statusText();
}

void NetworkManagerDialer::refreshStatus(ConnectionHandle handle)
{
    // Only a link that the book shows as connected is checked against NetworkManager. A missing
    // State property, which is what property returns for an empty path or a failed call, counts as
    // ended.
    if (m_book.phase(handle) == LinkBook::Phase::Connected) {
        QString activePath;
        {
            const std::lock_guard lock(m_mutex);
            if (const Link *link = linkByHandle(handle))
                activePath = link->activePath;
        }
        const QVariant state = property(activePath, ActiveInterface, QStringLiteral("State"));
        // This relies on the NetworkManager active-state numbering, where Deactivating and
        // Deactivated come after Activated.
        if (!state.isValid() || state.toUInt() >= NmActiveState::Deactivating)
            linkEnded(activePath, NmReason::Unknown);
    }
    m_book.refresh(handle);
}

void NetworkManagerDialer::hangUp(ConnectionHandle handle, std::chrono::milliseconds waitLimit)
{
    QString activePath;
    bool ended = true;
    {
        const std::lock_guard lock(m_mutex);
        if (Link *link = linkByHandle(handle)) {
            link->hangingUp = true;
            activePath = link->activePath;
            ended = link->ended;
        }
    }
    m_book.beginClosing(handle);
    // The wait ends early once linkEnded marks the link ended or the link disappears. It ends at
    // waitLimit otherwise, and the link is closed either way.
    if (!ended) {
        const CallResult result = call(NmPath, NmService, QStringLiteral("DeactivateConnection"),
                                       {QVariant::fromValue(QDBusObjectPath(activePath))});
        if (result.ok) {
            std::unique_lock lock(m_mutex);
            m_linkEnded.wait_for(lock, waitLimit, [this, handle] {
                const Link *link = linkByHandle(handle);
                return link == nullptr || link->ended;
            });
        } else {
            // The failure is only logged, and the link is still erased and closed below.
            failedCall(result, "connection not deactivated", 0);
        }
    }
    QString profilePath;
    bool hidden = false;
    {
        const std::lock_guard lock(m_mutex);
        if (const Link *link = linkByHandle(handle)) {
            profilePath = link->profilePath;
            m_links.erase(handle);
        }
        const Profile *profile = profileByPath(profilePath);
        hidden = profile != nullptr && profile->hidden;
    }
    m_book.close(handle);
    // A hidden profile is deleted only after its link is gone, which completes the deferred delete
    // started in deleteEntry.
    if (hidden) {
        forgetHidden(profilePath);
        deleteProfile(profilePath);
    }
}

std::optional<ActiveConnection> NetworkManagerDialer::firstActiveConnection()
{
    return m_book.firstActive();
}

std::uint32_t NetworkManagerDialer::tunnelAddress(ConnectionHandle handle, std::u16string &address)
{
    if (m_book.phase(handle) != LinkBook::Phase::Connected)
        return DialerErrors::NoConnection;
    const std::lock_guard lock(m_mutex);
    const Link *link = linkByHandle(handle);
    // The address is set by linkUp, and may be empty when the connection has no IPv4
    // configuration.
    if (link == nullptr || link->address.isEmpty())
        return DialerErrors::NoConnection;
    address = link->address.toStdU16String();
    return 0;
}

std::uint32_t NetworkManagerDialer::counters(ConnectionHandle handle, LinkCounters &counters)
{
    std::u16string address;
    if (tunnelAddress(handle, address) != 0)
        return DialerErrors::NoConnection;
    const QString interface = interfaceHolding(QString::fromStdU16String(address));
    if (!isPlainInterfaceName(interface))
        return DialerErrors::NoConnection;
    // For an interface named ppp0, this reads /sys/class/net/ppp0/statistics/tx_bytes and
    // rx_bytes.
    const QString statistics = QStringLiteral("/sys/class/net/%1/statistics/").arg(interface);
    const std::optional<std::uint64_t> sent = readCounter(statistics + QStringLiteral("tx_bytes"));
    const std::optional<std::uint64_t> received =
        readCounter(statistics + QStringLiteral("rx_bytes"));
    if (!sent || !received)
        return DialerErrors::NoConnection;
    counters.bytesSent = *sent;
    counters.bytesReceived = *received;
    return 0;
}

std::u16string NetworkManagerDialer::errorText(std::uint32_t code) const
{
    const std::lock_guard lock(m_mutex);
    // Only the most recent refusal has its own text. Other codes, or the same code with no text
    // recorded, use the generic text.
    if (code == m_refusalCode && !m_refusalText.empty())
        return m_refusalText;
    return dialerErrorText(code);
}

bool NetworkManagerDialer::serves(VpnStrategy strategy, const QString &busAddress,
                                  const QStringList &pluginFolders)
{
    const QString wanted =
        strategy == VpnStrategy::L2tpOnly ? NmProfileKeys::L2tpService : NmProfileKeys::PptpService;
    bool plugin = false;
    for (const QString &folder : pluginFolders) {
        const QDir dir(folder);
        // A plugin qualifies when some .name file in the given folders declares the wanted service
        // under [VPN Connection] and names an executable program.
        for (const QString &file : dir.entryList({QStringLiteral("*.name")}, QDir::Files)) {
            const QSettings name(dir.filePath(file), QSettings::IniFormat);
            const QString program = name.value(QStringLiteral("VPN Connection/program")).toString();
            plugin = plugin ||
                     (name.value(QStringLiteral("VPN Connection/service")).toString() == wanted &&
                      QFileInfo(program).isExecutable());
        }
    }
    if (!plugin)
        return false;
    return networkManagerRuns(busAddress);
}

QStringList NetworkManagerDialer::defaultPluginFolders()
{
    return {QStringLiteral("/usr/lib/NetworkManager/VPN"),
            QStringLiteral("/etc/NetworkManager/VPN")};
}

QString NetworkManagerDialer::pluginPackage(VpnStrategy strategy)
{
    return strategy == VpnStrategy::L2tpOnly ? QStringLiteral("network-manager-l2tp")
                                             : QStringLiteral("network-manager-pptp");
}

NetworkManagerDialer::CallResult NetworkManagerDialer::call(const QString &path,
                                                            const QString &interface,
                                                            const QString &method,
                                                            const QList<QVariant> &arguments) const
{
    QDBusMessage message = QDBusMessage::createMethodCall(NmService, path, interface, method);
    message.setArguments(arguments);
    // Blocks for up to callTimeoutMs. On any reply that is not a method return, ok is false and
    // the error name and message are kept for failedCall.
    const QDBusMessage reply = m_bus.call(message, QDBus::Block, m_options.callTimeoutMs);
    if (reply.type() == QDBusMessage::ReplyMessage)
        return {true, reply.arguments(), {}, {}};
    return {false, {}, reply.errorName(), reply.errorMessage()};
}

QVariant NetworkManagerDialer::property(const QString &path, const QString &interface,
                                        const QString &name) const
{
    // An empty path makes no bus call and returns an invalid QVariant, which callers treat the
    // same as a failed read.
    if (path.isEmpty())
        return {};
    const CallResult result = call(path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                   QStringLiteral("Get"), {interface, name});
    return result.ok && !result.arguments.isEmpty() ? unwrap(result.arguments.at(0)) : QVariant();
}

std::uint32_t NetworkManagerDialer::failedCall(const CallResult &result, const std::string &what,
                                               std::uint32_t otherwise)
{
    if (m_sink)
        m_sink("NetworkManager: " + what + ": " + result.errorName.toStdString() + ": " +
               result.errorMessage.toStdString());
    // Callers that pass 0 as otherwise use this only for logging, except where the error is a
    // permission or absence case.
    if (result.errorName.endsWith(QLatin1String(".PermissionDenied")))
        return DialerErrors::AccessDenied;
    if (isAbsence(result.errorName))
        return DialerErrors::DeviceNotAvailable;
    return otherwise;
}

std::uint32_t NetworkManagerDialer::refuse(std::uint32_t code, const std::u16string &text)
{
    {
        const std::lock_guard lock(m_mutex);
        // Stored so errorText can return this exact text for the same code later.
        m_refusalCode = code;
        m_refusalText = text;
    }
    m_book.refuse(code, text);
    return code;
}

void NetworkManagerDialer::removeLeftovers(bool ownToo)
{
    const CallResult list =
        call(SettingsPath, SettingsInterface, QStringLiteral("ListConnections"), {});
    if (!list.ok || list.arguments.isEmpty()) {
        failedCall(list, "profiles not listed", 0);
        return;
    }
    const auto paths = qdbus_cast<QList<QDBusObjectPath>>(list.arguments.at(0));
    // Only profiles whose connection permissions name this local user are touched: "user:<name>"
    // itself, or a longer entry that starts with "user:<name>:".
    const QString permission = QStringLiteral("user:") + m_options.localUser;
    for (const QDBusObjectPath &path : paths) {
        const CallResult read =
            call(path.path(), ProfileInterface, QStringLiteral("GetSettings"), {});
        if (!read.ok || read.arguments.isEmpty())
            continue;
        const auto settings = qdbus_cast<NmSettings>(read.arguments.at(0));
        const QString mark =
            nmStringMap(settings.value(QStringLiteral("user")).value(QStringLiteral("data")))
                .value(NmProfileKeys::OwnerMark);
        const QVariantMap connection = settings.value(QStringLiteral("connection"));
        const QStringList permissions =
            connection.value(QStringLiteral("permissions")).toStringList();
        const bool ours = std::any_of(
            permissions.begin(), permissions.end(), [&permission](const QString &granted) {
                return granted == permission || granted.startsWith(permission + u':');
            });
        // Profiles without an owner mark were not made by a dialer and are skipped.
        if (mark.isEmpty() || !ours)
            continue;
        // The process that marked the profile no longer runs, so nothing will delete the profile;
        // it is deleted here.
        if (!nmProcessRuns(mark)) {
            deleteProfile(path.path());
            continue;
        }
        // With ownToo false, profiles of any running dialer are left alone. With true, only
        // profiles carrying this dialer's own mark are considered further.
        if (!ownToo || mark != m_ownerMark)
            continue;
        const QString uuid = connection.value(QStringLiteral("uuid")).toString();
        bool entry = false;
        {
            const std::lock_guard lock(m_mutex);
            for (auto &[name, profile] : m_profiles) {
                // The path is matched by uuid, because a restarted NetworkManager may have given
                // the same profile a new object path.
                if (profile.request.uuid == uuid) {
                    entry = true;
                    profile.path = path.path();
                }
            }
        }
        // A profile with this dialer's mark but no entry left is deleted.
        if (!entry)
            deleteProfile(path.path());
    }
}

void NetworkManagerDialer::registerAgent()
{
    // One per dialer: NetworkManager keeps one agent per identifier and user.
    const QString identifier = QStringLiteral("taverin.dialer.%1.%2")
                                   .arg(::getpid())
                                   .arg(m_connectionName.section(u'-', -1));
    // Requests no extra agent capabilities. A failure is only logged, and dialling goes on without
    // a registered agent.
    const CallResult result =
        call(AgentManagerPath, AgentManagerInterface, QStringLiteral("RegisterWithCapabilities"),
             {identifier, QVariant::fromValue(uint(0))});
    if (!result.ok)
        failedCall(result, "secret agent not registered", 0);
}

std::uint32_t NetworkManagerDialer::activate(const QString &profilePath,
                                             const NmProfileRequest &request, QString &activePath,
                                             std::u16string &refusal)
{
    // The "/" device and specific object let NetworkManager choose them.
    const CallResult result = call(NmPath, NmService, QStringLiteral("ActivateConnection"),
                                   {QVariant::fromValue(QDBusObjectPath(profilePath)),
                                    QVariant::fromValue(QDBusObjectPath(QStringLiteral("/"))),
                                    QVariant::fromValue(QDBusObjectPath(QStringLiteral("/")))});
    if (!result.ok || result.arguments.isEmpty()) {
        const std::uint32_t code =
            failedCall(result, "connection not activated", DialerErrors::DeviceNotAvailable);
        const QString package = pluginPackage(request.entry.strategy);
        // The text names the missing plugin's protocol and the package that provides it, taken
        // from pluginPackage.
        if (result.errorMessage.contains(QLatin1String("was not installed")))
            refusal =
                (QStringLiteral("NetworkManager 缺少 %1 插件，请安装 %2")
                     .arg(request.entry.strategy == VpnStrategy::L2tpOnly ? QStringLiteral("L2TP")
                                                                          : QStringLiteral("PPTP"),
                          package))
                    .toStdU16String();
        else if (code == DialerErrors::AccessDenied)
            refusal = u"NetworkManager 拒绝了此用户的连接请求（polkit 未授权 network-control）";
        else if (isAbsence(result.errorName))
            refusal = u"NetworkManager 没有运行";
        else
            refusal = dialerErrorText(code) + u" (NetworkManager: " +
                      result.errorMessage.toStdU16String() + u")";
        return code;
    }
    activePath = result.arguments.at(0).value<QDBusObjectPath>().path();
    std::optional<uint> endedWith;
    {
        const std::lock_guard lock(m_mutex);
        // Every live link of this profile gets the new path. This includes the link being retried
        // from retryWithoutMppe.
        for (auto &[handle, link] : m_links) {
            if (link.profilePath == profilePath && !link.ended)
                link.activePath = activePath;
        }
        if (const auto unclaimed = m_unclaimedEnds.find(activePath);
            unclaimed != m_unclaimedEnds.end()) {
            endedWith = unclaimed->second;
            m_unclaimedEnds.erase(unclaimed);
        }
    }
    // An end that arrived before the path was known is replayed now, so the dial does not wait for
    // a signal that has already gone by.
    if (endedWith)
        linkEnded(activePath, *endedWith);
    return 0;
}

void NetworkManagerDialer::deleteProfile(const QString &path)
{
    const CallResult result = call(path, ProfileInterface, QStringLiteral("Delete"), {});
    // Gone already, e.g. a volatile profile whose connection has ended.
    if (!result.ok && !result.errorName.endsWith(QLatin1String("UnknownObject")) &&
        !result.errorName.endsWith(QLatin1String("UnknownMethod")))
        failedCall(result, "profile not deleted", 0);
}

std::uint32_t NetworkManagerDialer::addProfile(Profile &profile)
{
    const CallResult result =
        call(SettingsPath, SettingsInterface, QStringLiteral("AddConnection2"),
             {QVariant::fromValue(nmProfileSettings(profile.request)),
              QVariant::fromValue(InMemory | BlockAutoconnect), QVariantMap()});
    if (result.ok && !result.arguments.isEmpty()) {
        profile.path = result.arguments.at(0).value<QDBusObjectPath>().path();
        return 0;
    }
    if (isTimeout(result.errorName)) {
        const std::lock_guard lock(m_mutex);
        // The uuid is recorded under the lock so that a later deleteLateProfiles can remove the
        // profile if NetworkManager added it after all.
        m_lateProfiles.push_back(profile.request.uuid);
    }
    return failedCall(result, "profile not added", DialerErrors::CannotLoadPhonebook);
}

void NetworkManagerDialer::deleteLateProfiles()
{
    std::vector<QString> uuids;
    {
        const std::lock_guard lock(m_mutex);
        uuids = m_lateProfiles;
    }
    for (const QString &uuid : uuids) {
        const CallResult found =
            call(SettingsPath, SettingsInterface, QStringLiteral("GetConnectionByUuid"), {uuid});
        // A uuid that cannot be found yet stays in the list and is tried again on the next call.
        if (!found.ok || found.arguments.isEmpty())
            continue;
        deleteProfile(found.arguments.at(0).value<QDBusObjectPath>().path());
        const std::lock_guard lock(m_mutex);
        // The uuid is removed only after deleteProfile has run. Its own failures are logged there.
        std::erase(m_lateProfiles, uuid);
    }
}

void NetworkManagerDialer::forgetHidden(const QString &path)
{
    m_agent->forget(path);
    const std::lock_guard lock(m_mutex);
    std::erase_if(m_hidden, [&path](const Profile &profile) { return profile.path == path; });
}

void NetworkManagerDialer::onVpnState(const QString &activePath, uint state, uint reason)
{
    if (state == NmVpnState::Failed || state == NmVpnState::Disconnected) {
        linkEnded(activePath, reason);
        return;
    }
    // States without a dial state are ignored. So are links whose active path is not yet known.
    const std::optional<std::uint16_t> dialState = dialStateForVpnState(state);
    if (!dialState)
        return;
    ConnectionHandle handle = 0;
    {
        const std::lock_guard lock(m_mutex);
        if (const Link *link = linkByActivePath(activePath))
            handle = link->handle;
    }
    if (handle != 0)
        m_book.progress(handle, *dialState);
}

void NetworkManagerDialer::onActiveState(const QString &activePath, uint state, uint reason)
{
    if (state == NmActiveState::Activated)
        linkUp(activePath);
    else if (state == NmActiveState::Deactivating || state == NmActiveState::Deactivated)
        linkEnded(activePath, reason);
}

void NetworkManagerDialer::onNetworkManagerOwner(const QString &uniqueName)
{
    m_agent->setNetworkManagerOwner(uniqueName);
    // Runs on the watcher thread, so the polling below blocks signal handling for at most about 30
    // seconds in steps of 100 ms.
    if (!uniqueName.isEmpty()) {
        // NetworkManager takes its bus name before it has read its profiles.
        const QDeadlineTimer deadline(StartupWaitMs);
        for (QVariant starting; !deadline.hasExpired(); QThread::msleep(100)) {
            starting = property(NmPath, NmService, QStringLiteral("Startup"));
            // The loop stops once Startup reads false. An unreadable property keeps it polling
            // until the deadline.
            if (starting.isValid() && !starting.toBool())
                break;
        }
        // A restarted NetworkManager knows no agents, and has numbered the profiles anew.
        registerAgent();
        // True here re-adopts this dialer's own profiles under their new paths, and deletes any of
        // its profiles that no entry claims.
        removeLeftovers(true);
        return;
    }
    std::vector<QString> active;
    {
        const std::lock_guard lock(m_mutex);
        for (const auto &[handle, link] : m_links) {
            if (!link.ended)
                active.push_back(link.activePath);
        }
    }
    // An empty owner means NetworkManager left the bus. Every live link is ended with
    // ServiceStopped, since no further state signals will come for it.
    for (const QString &path : active)
        linkEnded(path, NmReason::ServiceStopped);
}

void NetworkManagerDialer::linkEnded(const QString &activePath, uint reason)
{
    ConnectionHandle handle = 0;
    bool retry = false;
    {
        const std::lock_guard lock(m_mutex);
        Link *link = linkByActivePath(activePath);
        if (link == nullptr) {
            // The map is bounded at MaxUnclaimedEnds: one entry is dropped before another is
            // added, so ends for paths that no dial claims cannot grow it without limit.
            if (m_unclaimedEnds.size() >= MaxUnclaimedEnds)
                m_unclaimedEnds.erase(m_unclaimedEnds.begin());
            m_unclaimedEnds.emplace(activePath, reason);
            return;
        }
        // Repeated end signals for the same activation, for example Deactivating and then
        // Deactivated, are ignored after the first.
        if (link->ended)
            return;
        handle = link->handle;
        const Profile *profile = profileByPath(link->profilePath);
        // A retry happens only once per link, only while still dialling and not hanging up, and
        // only when the entry does not demand encryption and the reason may be a refusal to
        // encrypt.
        retry = !link->hangingUp && !link->retriedWithoutMppe && profile != nullptr &&
                profile->request.requireMppe && !profile->request.entry.requireDataEncryption &&
                mayBeRefusedEncryption(reason) && m_book.phase(handle) == LinkBook::Phase::Dialling;
        // The flag is set under the same lock as the check, so two end signals cannot both start a
        // retry.
        if (retry)
            link->retriedWithoutMppe = true;
    }
    // A retry that activates again keeps the link open under its new active path. If the retry
    // fails, the link ends below with the original reason.
    if (retry && retryWithoutMppe(handle))
        return;

    QString profilePath;
    bool hidden = false;
    {
        const std::lock_guard lock(m_mutex);
        Link *link = linkByHandle(handle);
        // The link may have been erased by hangUp while the retry ran without the lock.
        if (link == nullptr)
            return;
        link->ended = true;
        profilePath = link->profilePath;
        const Profile *profile = profileByPath(profilePath);
        hidden = profile != nullptr && profile->hidden;
    }
    // Wakes hangUp, which waits on m_linkEnded for this link to end.
    m_linkEnded.notify_all();
    const std::uint32_t code = rasCodeForNmReason(reason);
    m_book.fail(handle, code,
                dialerErrorText(code) + u" (NetworkManager: " +
                    QString::fromStdString(nmReasonName(reason)).toStdU16String() + u")");
    if (hidden) {
        forgetHidden(profilePath);
        deleteProfile(profilePath);
    }
}

void NetworkManagerDialer::linkUp(const QString &activePath)
{
    ConnectionHandle handle = 0;
    {
        const std::lock_guard lock(m_mutex);
        const Link *link = linkByActivePath(activePath);
        if (link == nullptr || link->ended)
            return;
        handle = link->handle;
    }
    QString address;
    const QVariant config = property(activePath, ActiveInterface, QStringLiteral("Ip4Config"));
    const QString configPath = config.value<QDBusObjectPath>().path();
    // An Ip4Config path of "/" means the connection has no IPv4 configuration, so the address
    // stays empty.
    if (!configPath.isEmpty() && configPath != QLatin1String("/")) {
        const QVariant data =
            property(configPath, QStringLiteral("org.freedesktop.NetworkManager.IP4Config"),
                     QStringLiteral("AddressData"));
        const auto addresses = qdbus_cast<NmDictionaryList>(data.value<QDBusArgument>());
        if (!addresses.isEmpty())
            address = addresses.first().value(QStringLiteral("address")).toString();
    }
    {
        const std::lock_guard lock(m_mutex);
        // The address is written through the handle because the link's active path could change
        // between the two locks.
        if (Link *link = linkByHandle(handle))
            link->address = address;
    }
    // The link reports Connected even when no address was found. tunnelAddress and counters then
    // answer NoConnection.
    m_book.progress(handle, DialStates::Connected);
}

bool NetworkManagerDialer::retryWithoutMppe(ConnectionHandle handle)
{
    QString profilePath;
    NmProfileRequest request;
    {
        const std::lock_guard lock(m_mutex);
        const Link *link = linkByHandle(handle);
        const Profile *profile = link != nullptr ? profileByPath(link->profilePath) : nullptr;
        if (profile == nullptr)
            return false;
        profilePath = profile->path;
        request = profile->request;
    }
    request.requireMppe = false;
    // The settings are rewritten without MPPE on the existing profile path, with NoReapply, before
    // the profile is activated again.
    const CallResult result = call(profilePath, ProfileInterface, QStringLiteral("Update2"),
                                   {QVariant::fromValue(nmProfileSettings(request)),
                                    QVariant::fromValue(InMemory | NoReapply), QVariantMap()});
    if (!result.ok) {
        failedCall(result, "profile not rewritten without encryption", 0);
        return false;
    }
    {
        const std::lock_guard lock(m_mutex);
        if (Profile *profile = profileByPath(profilePath))
            profile->request = request;
    }
    QString activePath;
    std::u16string refusal;
    // The refusal text is discarded here. A failed reactivation returns false, and linkEnded then
    // reports the original end.
    return activate(profilePath, request, activePath, refusal) == 0;
}

// Callers hold m_mutex. This is a linear search, and an empty path matches a link that has not
// been activated yet.
NetworkManagerDialer::Link *NetworkManagerDialer::linkByActivePath(const QString &activePath)
{
    for (auto &[handle, link] : m_links) {
        if (link.activePath == activePath)
            return &link;
    }
    return nullptr;
}

NetworkManagerDialer::Link *NetworkManagerDialer::linkByHandle(ConnectionHandle handle)
{
    const auto found = m_links.find(handle);
    return found == m_links.end() ? nullptr : &found->second;
}

NetworkManagerDialer::Profile *NetworkManagerDialer::profileByName(std::u16string_view name)
{
    const auto found = m_profiles.find(name);
    return found == m_profiles.end() ? nullptr : &found->second;
}

NetworkManagerDialer::Profile *NetworkManagerDialer::profileByPath(const QString &path)
{
    // Visible entries are searched before hidden ones, so a profile in the middle of a deferred
    // delete is still found by its links.
    for (auto &[name, profile] : m_profiles) {
        if (profile.path == path)
            return &profile;
    }
    for (Profile &profile : m_hidden) {
        if (profile.path == path)
            return &profile;
    }
    return nullptr;
}

} // namespace platform
