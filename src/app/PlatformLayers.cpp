#include "app/PlatformLayers.h"

#include "app/AppInfo.h"
#include "app/ClientState.h"
#include "app/Configuration.h"
#include "app/Services.h"
#include "platform/browser/HtmlBrowserPane.h"
#include "platform/browser/WebEngineBrowserPane.h"
#include "platform/dialer/PppdDialer.h"
#include "platform/dialer/ProtocolDialer.h"
#include "platform/dialer/SimulatedDialer.h"
#include "platform/dialer/UnavailableDialer.h"
#include "platform/http/QtHttpTransport.h"
#include "platform/icmp/IcmpProberChoice.h"
#include "platform/messagebox/QtMessageBoxes.h"
#include "platform/networkmanager/NetworkManagerDialer.h"
#include "platform/networkmanager/NetworkManagerRoutingTable.h"
#include "platform/processes/ProcFsProcessTable.h"
#include "platform/routing/FakeRoutingTable.h"
#include "platform/routing/NetAdminCapability.h"
#include "platform/routing/NetlinkRoutingTable.h"
#include "platform/services/SystemdServiceControl.h"
#include "platform/settings/RegFileSettingsStore.h"
#include "platform/shell/QtShell.h"
#include "platform/tray/QtTrayIcon.h"

#include <QDir>

#include "app/InstalledPaths.h"

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace app {

namespace {

// The layers' own trouble, told as the application tells its warnings.
void reportOnStandardError(const std::string &line)
{
    std::fprintf(stderr, "taverin: %s\n", line.c_str());
}

// The probe program beside the running client, as a build tree has it, else where the
// package installs it.
std::string probeProgramPath()
{
    std::error_code error;
    const std::filesystem::path client = std::filesystem::read_symlink("/proc/self/exe", error);
    const std::filesystem::path beside = client.parent_path() / "taverin-probe";
    if (!error && std::filesystem::is_regular_file(beside, error))
        return beside.string();
    return TAVERIN_INSTALLED_PROBE_PROGRAM;
}

// The window shows no text when latency cannot be measured (the rows keep theirs), so the
// reason goes where the client's other warnings go.
std::unique_ptr<platform::IcmpProber> makeIcmpProber()
{
    std::unique_ptr<platform::IcmpProber> prober =
        platform::makeLeastPrivilegedIcmpProber(probeProgramPath(), reportOnStandardError);
    if (!prober->available())
        reportOnStandardError(prober->unavailableReason());
    return prober;
}

// Qt WebEngine when its module is beside the program (a build tree) or in the module folder
// (the package), else the text panes.
std::unique_ptr<platform::BrowserPaneFactory> makeBrowserFactory(const Configuration &config)
{
    QString problem;
    const platform::CreateWebView createView = platform::loadWebEngineModule(
        {QDir(ProgramFolder()).filePath(platform::WebEngineModuleName),
         QDir(ModuleFolder).filePath(platform::WebEngineModuleName)},
        &problem);
    if (createView)
        return std::make_unique<platform::WebEngineBrowserPaneFactory>(createView);
    if (!problem.isEmpty())
        reportOnStandardError(
            QStringLiteral("pages are shown as text; Qt WebEngine cannot be loaded: %1")
                .arg(problem)
                .toStdString());
    return std::make_unique<platform::HtmlBrowserPaneFactory>(config.codePage);
}

std::unique_ptr<platform::PppdDialer> makePppdDialer()
{
    auto dialer = std::make_unique<platform::PppdDialer>(platform::PppdDialerOptions{});
    dialer->setDiagnosticSink(reportOnStandardError);
    return dialer;
}

std::unique_ptr<platform::NetworkManagerDialer> makeNetworkManagerDialer()
{
    auto dialer = std::make_unique<platform::NetworkManagerDialer>();
    dialer->setDiagnosticSink(reportOnStandardError);
    return dialer;
}

std::unique_ptr<platform::Dialer> makeSimulatedDialer(const Configuration &config)
{
    using Outcome = platform::SimulatedDialer::Outcome;
    const Configuration::SimulatedDial &wanted = config.simulatedDial;
    Outcome outcome;
    outcome.kind = wanted.outcome == QLatin1String("fail")   ? Outcome::Kind::Fail
                   : wanted.outcome == QLatin1String("hang") ? Outcome::Kind::NeverFinish
                   : wanted.outcome == QLatin1String("drop") ? Outcome::Kind::ConnectThenDrop
                                                             : Outcome::Kind::Connect;
    outcome.after = std::chrono::milliseconds(wanted.afterMs);
    outcome.errorCode = std::uint32_t(wanted.errorCode);
    outcome.dropAfter = std::chrono::milliseconds(wanted.dropAfterMs);
    auto dialer = std::make_unique<platform::SimulatedDialer>();
    dialer->setOutcome(outcome);
    return dialer;
}

// What a user without NetworkManager's plugin (and without root for pppd) is told at
// connect.
std::u16string missingDialerText(platform::VpnStrategy strategy)
{
    const QString protocol = strategy == platform::VpnStrategy::L2tpOnly ? QStringLiteral("L2TP")
                                                                         : QStringLiteral("PPTP");
    return QStringLiteral("无法拨号：需要 NetworkManager 及其 %1 插件，请安装 network-manager 和 "
                          "%2 并确保 NetworkManager 正在运行（或以 root 身份运行本客户端）")
        .arg(protocol, platform::NetworkManagerDialer::pluginPackage(strategy))
        .toStdU16String();
}

// "auto": per protocol, NetworkManager when it runs with the protocol's plugin, else pppd
// when the client runs as root, else a dial that says what to install. The choice is made
// at each connect, so installing a plugin or starting NetworkManager needs no restart.
class AutomaticDialers
{
public:
    AutomaticDialers()
    {
        // At start, so that the leftovers of a crashed client go at once.
        if (platform::NetworkManagerDialer::serves(platform::VpnStrategy::PptpOnly) ||
            platform::NetworkManagerDialer::serves(platform::VpnStrategy::L2tpOnly))
            m_networkManager = makeNetworkManagerDialer();
    }

    platform::Dialer &choose(platform::VpnStrategy strategy)
    {
        if (platform::NetworkManagerDialer::serves(strategy)) {
            if (!m_networkManager)
                m_networkManager = makeNetworkManagerDialer();
            return *m_networkManager;
        }
        if (::geteuid() == 0) {
            if (!m_pppd)
                m_pppd = makePppdDialer();
            return *m_pppd;
        }
        return m_unavailable;
    }

private:
    std::unique_ptr<platform::NetworkManagerDialer> m_networkManager;
    std::unique_ptr<platform::PppdDialer> m_pppd;
    platform::UnavailableDialer m_unavailable{missingDialerText};
};

// The protocol router with the dialers it routes to.
class AutomaticDialer : public platform::ProtocolDialer
{
public:
    AutomaticDialer()
        : platform::ProtocolDialer([this](platform::VpnStrategy strategy) -> platform::Dialer & {
              return m_dialers.choose(strategy);
          })
    {}

private:
    AutomaticDialers m_dialers;
};

std::unique_ptr<platform::Dialer> makeDialer(const Configuration &config)
{
    if (config.dialer == QLatin1String("sim"))
        return makeSimulatedDialer(config);
    if (config.dialer == QLatin1String("pppd"))
        return makePppdDialer();
    if (config.dialer == QLatin1String("networkmanager"))
        return makeNetworkManagerDialer();
    return std::make_unique<AutomaticDialer>();
}

// A simulated dial has no tunnel to route around: its route changes go to a copy of this
// machine's tables held in memory, so a demo never changes the machine's routing.
// Otherwise the table is always read through netlink, which needs no privilege, and
// changed through netlink when this process holds CAP_NET_ADMIN, else through
// NetworkManager when it runs (polkit lets an active desktop session), else not at all: the
// kernel refuses the changes, the host route is not pinned and the connect goes on.
std::unique_ptr<platform::RoutingTable> makeRoutingTable(const Configuration &config)
{
    if (config.dialer == QLatin1String("sim")) {
        auto copy = std::make_unique<platform::FakeRoutingTable>();
        platform::NetlinkRoutingTable machine;
        copy->copyTables(machine);
        return copy;
    }
    if (platform::holdsNetAdminCapability())
        return std::make_unique<platform::NetlinkRoutingTable>();
    if (platform::NetworkManagerRoutingTable::available()) {
        platform::NetworkManagerRoutingOptions options;
        options.report = reportOnStandardError;
        return std::make_unique<platform::NetworkManagerRoutingTable>(std::move(options));
    }
    reportOnStandardError("the host route to the route address will not be pinned: this "
                          "process lacks CAP_NET_ADMIN and NetworkManager is not running");
    return std::make_unique<platform::NetlinkRoutingTable>();
}

} // namespace

PlatformLayers::PlatformLayers(const Configuration &config)
    : m_settings(std::make_unique<platform::RegFileSettingsStore>(
          std::filesystem::path(config.settingsDir.toStdU16String()))),
      m_http(std::make_unique<platform::QtHttpTransport>(config.codePage)),
      m_boxes(std::make_unique<platform::QtMessageBoxes>()),
      m_shell(std::make_unique<platform::QtShell>()), m_browsers(makeBrowserFactory(config)),
      m_tray(std::make_unique<platform::QtTrayIcon>()), m_dialer(makeDialer(config)),
      m_processes(std::make_unique<platform::ProcFsProcessTable>()),
      m_serviceControl(std::make_unique<platform::SystemdServiceControl>()),
      m_routing(makeRoutingTable(config)), m_icmp(makeIcmpProber())
{
    m_settings->setDiagnosticSink(reportOnStandardError);
}

PlatformLayers::~PlatformLayers() = default;

void PlatformLayers::install(Services &services)
{
    services.settings = m_settings.get();
    services.http = m_http.get();
    services.boxes = m_boxes.get();
    services.shell = m_shell.get();
    services.browsers = m_browsers.get();
    services.tray = m_tray.get();
    services.dialer = m_dialer.get();
    services.processes = m_processes.get();
    services.serviceControl = m_serviceControl.get();
    services.routing = m_routing.get();
    services.icmp = m_icmp.get();
}

} // namespace app
