#pragma once

#include "platform/dialer/ChildProcess.h"
#include "platform/dialer/Dialer.h"
#include "platform/dialer/DialJanitor.h"
#include "platform/dialer/L2tpCallWatch.h"
#include "platform/dialer/L2tpRuntime.h"
#include "platform/dialer/LinkBook.h"
#include "platform/dialer/PppdPhonebook.h"
#include "platform/dialer/TunnelRoutes.h"

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace platform {

// The janitor program beside the running program (as in the build tree), else where it is
// installed.
std::filesystem::path defaultDialJanitor();

// Where the pppd dialer finds its files and programs; tests point them at stand-ins.
struct PppdDialerOptions
{
    std::filesystem::path peersFolder = "/etc/ppp/peers";
    std::filesystem::path chapSecretsFile = "/etc/ppp/chap-secrets";
    std::filesystem::path papSecretsFile = "/etc/ppp/pap-secrets";
    std::filesystem::path pppd = "/usr/sbin/pppd";
    std::filesystem::path pptp = "/usr/sbin/pptp";
    std::filesystem::path xl2tpd = "/usr/sbin/xl2tpd";
    // Started per dial; ends the dial and removes what it made if the client ends first.
    std::filesystem::path janitor = defaultDialJanitor();
    std::filesystem::path pppDevice = "/dev/ppp"; // present when the kernel supports PPP
    std::filesystem::path netStatistics = "/sys/class/net";
    std::filesystem::path runtimeFolder = "/run/taverin"; // L2TP dials keep their files here
    // pppd writes the server's name servers there for usepeerdns and never removes it.
    std::filesystem::path peerDnsFile = "/etc/ppp/resolv.conf";
    // The resolver file, and the copy of it that Debian's /etc/ppp/ip-up.d/0000usepeerdns
    // keeps as RESOLVER.pppd-backup.INTERFACE while the server's name servers are in use.
    std::filesystem::path resolverFile = "/etc/resolv.conf";
    // pppd keeps its pid there as ppp-LINKNAME.pid.
    std::filesystem::path pppdPidFolder = "/var/run";
    // How long a link that was hung up may take to end before what runs of it is killed.
    std::chrono::milliseconds endingGrace{10000};
    // How long a PPTP server that has answered LCP may take to authenticate us (or, asking
    // for no authentication, to give us an address) before the dial fails with
    // AuthenticationServerSilent; pppd itself would wait for a challenge for ever. Well
    // within the window's 15 s for a whole dial.
    std::chrono::milliseconds authenticationPatience{6000};
    // Whether dials add the host route to the server and the default route through the
    // tunnel (TunnelRoutes); tests of the dialer's own logic leave the machine's routes be.
    bool changeRoutes = true;
};

// Dials PPTP entries with pppd and the pptp client, and L2TP entries (without IPsec) with
// xl2tpd, on Linux. The phone book is a PppdPhonebook.
//
// The notifier of a dial first resolves the server's name (a name that does not resolve
// fails the dial with ServerNameNotResolved) and pins the host route to the server's
// address through the current gateway, then starts the tunnel:
//
// - PPTP runs, without a shell,
//       pppd file PEERFILE nodetach linkname taverin-HANDLE ipparam ENTRY
//            pty "PPTP ADDRESS --nolaunchpppd --nohostroute" ENCRYPTION
//   and follows pppd's log on stdout, where the pptp client's messages arrive too.
// - L2TP runs a private xl2tpd in the foreground, without a shell,
//       xl2tpd -D -c CONF -s SECRETS -p PIDFILE -C CONTROL
//   with the files of an L2tpRuntime in runtimeFolder/l2tp-HANDLE, sending from UDP 1701,
//   or from a port of its own when something (the system's xl2tpd) holds 1701. Its pppd
//   logs to a file there, which the notifier reads every 50 ms, while it follows xl2tpd's
//   output for the end of the tunnel; L2tpCallWatch tells which code a failed call gets.
//
// Progress: the tunnel program running (ConnectDevice), "Using interface" (DeviceConnected),
// "Connect:" (Authenticate), "... authentication succeeded" (Authenticated) and "local IP
// address" (Connected, once the default route goes through the tunnel). A dial that ends
// before that fails with the code PppdFailureCause (PPTP) or L2tpCallWatch (L2TP) gives and
// the line that told why in the status text; one that ends later has dropped the link. At
// the end the host route goes, and the file pppd left for usepeerdns unless it was there
// before the dial.
//
// Encryption (ENCRYPTION above): pppd knows no "optional" MPPE, it either requires it or
// refuses it. A dial first requires MPPE ("require-mppe": 40 or 128 bits, the strongest
// both sides have), so a server that offers or requires it gets an encrypted link; when
// our pppd then ends because the server did not give it (PppdFailureCause::
// encryptionRefused(): no MPPE offered, or a password check without MS-CHAP), and the
// entry does not require encryption, the dial starts again with "nomppe". An entry that
// requires encryption fails with NoRemoteEncryption instead.
//
// A PPTP server that answers LCP but has not authenticated us authenticationPatience later
// fails the dial with AuthenticationServerSilent: pppd runs with "debug", whose lines of
// the LCP packets say when the server answered.
//
// Each dial starts its janitor (DialJanitor) before anything else and tells it what the
// dial makes as it makes it: the host route, pppd or xl2tpd, the pptp client's command,
// the runtime folder, the interface and pppd's usepeerdns file. When the client ends
// without hanging up (a crash, SIGKILL), the janitor ends the link as a hang-up would and
// removes all of it, and the entry's peer file and secrets lines too: the client's entries
// live for one connect only.
//
// Missing programs (the janitor too) or kernel PPP support fail dial() at once with
// DeviceNotAvailable.
//
// Handles, the state word and the status text are kept in a LinkBook, as the other
// dialers keep them: once a link is hung up, nothing its programs still say reaches them.
//
// The phone-book calls answer their error code and nothing else: connectState() and
// statusText() belong to the dials. Why a write or a delete failed goes to the diagnostic
// sink; deleting an entry that is not there is not worth a line.
class PppdDialer : public Dialer
{
public:
    explicit PppdDialer(PppdDialerOptions options);
    ~PppdDialer() override;
    PppdDialer(const PppdDialer &) = delete;
    PppdDialer &operator=(const PppdDialer &) = delete;

    // One UTF-8 line per failed phone-book write or delete; none without a sink.
    void setDiagnosticSink(std::function<void(const std::string &)> sink);

    std::uint32_t writeEntry(std::u16string_view name, const DialEntry &entry) override;
    std::uint32_t writeCredentials(std::u16string_view name,
                                   const DialCredentials &credentials) override;
    std::uint32_t validateEntryName(std::u16string_view name) override;
    std::uint32_t deleteEntry(std::u16string_view name) override;
    std::uint32_t entryHost(std::u16string_view name, std::u16string &host) override;

    std::uint32_t dial(std::u16string_view entryName, ConnectionHandle &handle) override;
    std::uint16_t connectState() const override;
    std::u16string statusText() const override;
    // A link whose dial failed answers its error code; a dropped one NoConnection.
    void refreshStatus(ConnectionHandle handle) override;
    // Sends SIGTERM to pppd (for L2TP the one xl2tpd started, so that it ends the link
    // while the tunnel still carries its goodbye, and xl2tpd follows). A link that has not
    // ended when waitLimit passes goes on ending by itself: pppd may still be putting back
    // the resolver; what has not ended when endingGrace has passed is killed. The host
    // route and an L2TP dial's folder go once it has ended.
    void hangUp(ConnectionHandle handle, std::chrono::milliseconds waitLimit) override;
    std::optional<ActiveConnection> firstActiveConnection() override;

    // Both answer NoConnection unless the link is Connected; counters() reads the
    // interface's statistics under netStatistics.
    std::uint32_t tunnelAddress(ConnectionHandle handle, std::u16string &address) override;
    std::uint32_t counters(ConnectionHandle handle, LinkCounters &counters) override;
    std::u16string errorText(std::uint32_t code) const override;

private:
    // What the dialer keeps of a link beside its entry in the LinkBook.
    struct Link
    {
        std::u16string entryName;
        PppdPhonebook::Peer peer;
        ConnectionHandle handle = 0;
        TunnelRoutes routes;                  // the notifier's
        std::unique_ptr<DialJanitor> janitor; // the notifier's once it runs
        mutable std::mutex mutex;             // guards the fields below
        std::condition_variable ended;
        std::shared_ptr<ChildProcess> process; // pppd for PPTP, xl2tpd for L2TP, while one runs
        std::filesystem::path l2tpFolder;      // the running L2TP attempt's runtime folder
        std::string interfaceName;
        std::string address;
        bool over = false; // the notifier is done
        bool hangingUp = false;
        std::chrono::steady_clock::time_point hungUpAt;
        std::jthread notifier; // last, so it stops before the fields it uses go
    };

    // How one attempt (one pppd or xl2tpd) ended.
    struct Attempt
    {
        std::uint32_t code = DialerErrors::PortDisconnected;
        std::string reason;
        bool encryptionRefused = false;
    };

    std::uint32_t refuse(std::uint32_t code, const std::string &reason);
    std::uint32_t phonebookResult(std::uint32_t code, std::string_view what,
                                  std::u16string_view name);
    std::uint32_t checkPrograms(VpnStrategy strategy);
    void follow(const std::stop_token &stop, Link &link);
    // Starts pppd or xl2tpd for the link, its janitor told before and after.
    static std::unique_ptr<ChildProcess> startProgram(Link &link,
                                                      const std::filesystem::path &program,
                                                      const std::vector<std::string> &arguments,
                                                      std::string &error);
    Attempt attempt(const std::stop_token &stop, Link &link, const std::string &serverAddress,
                    bool encrypted);
    Attempt followPptp(const std::stop_token &stop, Link &link, ChildProcess &pppd);
    Attempt followL2tp(const std::stop_token &stop, Link &link, ChildProcess &xl2tpd,
                       const L2tpRuntime &runtime);
    void advance(Link &link, const std::string &line);
    // A dial still going fails with `code`; a Connected link has dropped.
    void fail(const Link &link, std::uint32_t code, const std::string &reason);
    const Link *findLink(ConnectionHandle handle) const;
    // A stop was asked for, or the link was hung up more than endingGrace ago.
    bool mustKill(const std::stop_token &stop, Link &link) const;
    // The pid of the pppd an L2TP attempt's xl2tpd started, while it runs.
    std::optional<pid_t> l2tpPppd(const Link &link, const std::filesystem::path &folder) const;
    DialPlaces placesOf(const Link &link) const;

    PppdDialerOptions m_options;
    PppdPhonebook m_phonebook;
    std::function<void(const std::string &)> m_sink;
    LinkBook m_book;
    // Last, so that every notifier has stopped before the state above goes.
    std::map<ConnectionHandle, std::unique_ptr<Link>> m_links;
    std::vector<std::unique_ptr<Link>> m_ending; // hung up, still ending by themselves
};

} // namespace platform
