#include "platform/dialer/DialRemains.h"

#include "platform/dialer/PppdLeftovers.h"
#include "platform/dialer/PppdPhonebook.h"
#include "platform/settings/TextCodec.h"

#include <arpa/inet.h>
#include <charconv>
#include <csignal>
#include <fstream>
#include <iterator>
#include <map>
#include <poll.h>
#include <sstream>

namespace platform {

namespace {

constexpr int kLookMilliseconds = 50;
constexpr int kStartingLooks = 10;
// How long pppd's script may take to put the resolver back once pppd has ended.
constexpr std::chrono::milliseconds kResolverPatience{2000};

template <typename Number> std::optional<Number> number(std::string_view text)
{
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::optional<in_addr> address(const std::string &text)
{
    in_addr parsed{};
    if (::inet_pton(AF_INET, text.c_str(), &parsed) != 1)
        return std::nullopt;
    return parsed;
}

// The state and start time fields of /proc/PID/stat; empty once the pid names no process.
std::optional<std::pair<char, unsigned long long>> processState(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The command name, in parentheses, may hold anything; the fields follow the last ')'.
    const std::size_t nameEnd = stat.rfind(')');
    if (nameEnd == std::string::npos)
        return std::nullopt;
    std::istringstream fields(stat.substr(nameEnd + 1));
    char state = 0;
    fields >> state;
    std::string skipped;
    for (int field = 4; field < 22 && fields >> skipped; ++field) {
    }
    unsigned long long startTime = 0;
    if (!(fields >> startTime))
        return std::nullopt;
    return std::pair{state, startTime};
}

bool isBelow(const std::filesystem::path &path, const std::filesystem::path &folder)
{
    const std::filesystem::path normal = path.lexically_normal();
    const std::filesystem::path relative = normal.lexically_relative(folder.lexically_normal());
    return normal.is_absolute() && !relative.empty() && *relative.begin() != ".." &&
           relative != ".";
}

void pause()
{
    ::poll(nullptr, 0, kLookMilliseconds);
}

} // namespace

std::vector<std::string> DialPlaces::arguments() const
{
    return {"--entry",          utf16ToUtf8(entryName),
            "--link-name",      linkName,
            "--peers",          peersFolder.string(),
            "--chap-secrets",   chapSecretsFile.string(),
            "--pap-secrets",    papSecretsFile.string(),
            "--peer-dns-file",  peerDnsFile.string(),
            "--resolver",       resolverFile.string(),
            "--runtime-folder", runtimeFolder.string(),
            "--pid-folder",     pppdPidFolder.string(),
            "--grace-ms",       std::to_string(endingGrace.count())};
}

std::optional<DialPlaces> DialPlaces::fromArguments(const std::vector<std::string> &arguments)
{
    if (arguments.size() % 2 != 0)
        return std::nullopt;
    std::map<std::string, std::string> given;
    for (std::size_t i = 0; i < arguments.size(); i += 2)
        given[arguments[i]] = arguments[i + 1];
    DialPlaces places;
    const std::map<std::string, std::filesystem::path *> paths = {
        {"--peers", &places.peersFolder},          {"--chap-secrets", &places.chapSecretsFile},
        {"--pap-secrets", &places.papSecretsFile}, {"--peer-dns-file", &places.peerDnsFile},
        {"--resolver", &places.resolverFile},      {"--runtime-folder", &places.runtimeFolder},
        {"--pid-folder", &places.pppdPidFolder}};
    const std::optional<long long> grace = number<long long>(given["--grace-ms"]);
    if (given.size() != paths.size() + 3 || given["--entry"].empty() ||
        given["--link-name"].empty() || !grace)
        return std::nullopt;
    for (const auto &[name, path] : paths) {
        if (given[name].empty())
            return std::nullopt;
        *path = given[name];
    }
    places.entryName = utf8ToUtf16(given["--entry"]);
    places.linkName = given["--link-name"];
    places.endingGrace = std::chrono::milliseconds(*grace);
    return places;
}

bool DialRemains::take(std::string_view record)
{
    const std::size_t space = record.find(' ');
    const std::string_view word = record.substr(0, space);
    const std::string rest(space == std::string_view::npos ? std::string_view()
                                                           : record.substr(space + 1));
    if (word == "end" && rest.empty()) {
        m_dismissed = true;
    } else if (word == "route") {
        std::istringstream fields(rest);
        std::string destination, gateway, index;
        fields >> destination >> gateway >> index;
        const std::optional<in_addr> to = address(destination);
        const std::optional<in_addr> via = address(gateway);
        const std::optional<std::uint32_t> interfaceIndex = number<std::uint32_t>(index);
        if (!to || !via || !interfaceIndex || !fields.eof())
            return false;
        m_route = TunnelRoutes::HostRoute{*to, *via, *interfaceIndex};
    } else if (word == "unroute" && rest.empty()) {
        m_route.reset();
    } else if (word == "starting" && !rest.empty()) {
        // The program of an earlier attempt has ended before the next one starts.
        m_program.reset();
        m_startingCommand = rest;
    } else if (word == "program") {
        const std::optional<pid_t> pid = number<pid_t>(rest);
        if (!pid || *pid <= 0)
            return false;
        const auto state = processState(*pid);
        // A program that has ended already needs nothing more.
        m_program = state ? std::optional(Process{*pid, state->second}) : std::nullopt;
        m_startingCommand.clear();
    } else if (word == "pty" && !rest.empty()) {
        m_ptyCommand = rest;
    } else if (word == "folder" && isBelow(rest, m_places.runtimeFolder)) {
        m_folder = rest;
    } else if (word == "interface" && isPlainInterfaceName(rest)) {
        m_interfaceName = rest;
    } else if (word == "new-peer-dns-file" && rest.empty()) {
        m_newPeerDnsFile = true;
    } else {
        return false;
    }
    return true;
}

void DialRemains::clearAway()
{
    // First: a client started again may soon write the entry anew. pppd has read its peer
    // file, and the link is ending anyway.
    PppdPhonebook(m_places.peersFolder, m_places.chapSecretsFile, m_places.papSecretsFile)
        .remove(m_places.entryName);
    endProcesses();
    if (m_route) {
        TunnelRoutes routes;
        routes.adoptPinnedServer(*m_route);
        routes.unpinServer();
    }
    if (!m_interfaceName.empty())
        restoreResolver(m_places.resolverFile, m_interfaceName, kResolverPatience);
    std::error_code ec;
    if (m_newPeerDnsFile)
        std::filesystem::remove(m_places.peerDnsFile, ec);
    if (!m_folder.empty())
        std::filesystem::remove_all(m_folder, ec);
}

bool DialRemains::isRunning(const Process &process) const
{
    const auto state = processState(process.pid);
    return state && state->first != 'Z' && state->first != 'X' &&
           state->second == process.startTime;
}

std::optional<DialRemains::Process> DialRemains::startedProgram() const
{
    // The input ends only once the client's copy of it in the starting program has
    // closed on exec; the new command line follows a moment later. A start that failed
    // leaves nothing to find.
    for (int look = 0; look < kStartingLooks; ++look) {
        for (const pid_t pid : processesRunning(m_startingCommand))
            if (const auto state = processState(pid))
                return Process{pid, state->second};
        pause();
    }
    return std::nullopt;
}

void DialRemains::endProcesses()
{
    if (!m_program && !m_startingCommand.empty())
        m_program = startedProgram();
    const auto deadline = std::chrono::steady_clock::now() + m_places.endingGrace;
    const auto pppd = [this] {
        return l2tpPppd(m_places.pppdPidFolder, m_places.linkName, m_folder);
    };
    const auto programRuns = [this] { return m_program && isRunning(*m_program); };
    // As a hang-up: for L2TP the pppd xl2tpd started, so that it ends the link while the
    // tunnel still carries its goodbye; xl2tpd once that one has ended, as it would
    // signal it again, and a pppd signalled twice leaves without putting back the
    // resolver.
    const std::optional<pid_t> l2tp = pppd();
    if (l2tp)
        ::kill(*l2tp, SIGTERM);
    else if (programRuns())
        ::kill(m_program->pid, SIGTERM);
    while (pppd() && std::chrono::steady_clock::now() < deadline)
        pause();
    if (l2tp && programRuns())
        ::kill(m_program->pid, SIGTERM);
    while (programRuns() && std::chrono::steady_clock::now() < deadline)
        pause();
    if (const std::optional<pid_t> left = pppd())
        ::kill(*left, SIGKILL);
    if (programRuns())
        ::kill(-m_program->pid, SIGKILL);
    if (!m_ptyCommand.empty())
        endPtyLeftovers(m_ptyCommand, m_places.endingGrace);
}

} // namespace platform
