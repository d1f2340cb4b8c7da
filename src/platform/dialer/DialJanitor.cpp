#include "platform/dialer/DialJanitor.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <string_view>
#include <sys/socket.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

extern char **environ;

namespace platform {

namespace {

std::string dotted(in_addr address)
{
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

} // namespace

std::unique_ptr<DialJanitor> DialJanitor::start(const std::filesystem::path &program,
                                                const DialPlaces &places, std::string &error)
{
    // A socket rather than a pipe: a janitor that is gone must not take the client with
    // it by SIGPIPE (send() with MSG_NOSIGNAL).
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        error = "cannot create a socket for the dial's janitor: " +
                std::generic_category().message(errno);
        return nullptr;
    }
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    // It reads the records on its standard input; standard error stays the client's.
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // A session of its own: what ends the client's process group or session (a
    // terminal's hang-up or Ctrl-C) leaves it be.
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int signal : {SIGPIPE, SIGTERM, SIGINT, SIGHUP})
        sigaddset(&defaults, signal);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t noneBlocked;
    sigemptyset(&noneBlocked);
    posix_spawnattr_setsigmask(&attributes, &noneBlocked);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<std::string> words = places.arguments();
    words.insert(words.begin(), program.string());
    std::vector<char *> argv;
    for (std::string &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned =
        ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(ends[1]);
    if (spawned != 0) {
        ::close(ends[0]);
        error = "cannot start the dial's janitor " + program.string() + ": " +
                std::generic_category().message(spawned);
        return nullptr;
    }
    return std::unique_ptr<DialJanitor>(new DialJanitor(pid, ends[0]));
}

DialJanitor::~DialJanitor()
{
    dismiss();
}

void DialJanitor::routePinned(const TunnelRoutes::HostRoute &route)
{
    tell("route " + dotted(route.destination) + " " + dotted(route.gateway) + " " +
         std::to_string(route.interfaceIndex));
}

void DialJanitor::routeRemoved()
{
    tell("unroute");
}

void DialJanitor::programStarting(const std::filesystem::path &program,
                                  const std::vector<std::string> &arguments)
{
    std::string command = program.string();
    for (const std::string &argument : arguments)
        command += " " + argument;
    // A record is one line: a configured path with a line break in it is not told.
    if (command.find_first_of(std::string_view("\n\0", 2)) == std::string::npos)
        tell("starting " + command);
}

void DialJanitor::programStarted(pid_t pid)
{
    tell("program " + std::to_string(pid));
}

void DialJanitor::ptyCommand(const std::string &command)
{
    tell("pty " + command);
}

void DialJanitor::runtimeFolder(const std::filesystem::path &folder)
{
    tell("folder " + folder.string());
}

void DialJanitor::interfaceChosen(const std::string &interfaceName)
{
    tell("interface " + interfaceName);
}

void DialJanitor::peerDnsFileIsNew()
{
    tell("new-peer-dns-file");
}

void DialJanitor::dismiss()
{
    if (m_socket < 0)
        return;
    tell("end");
    ::close(m_socket);
    m_socket = -1;
    while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

void DialJanitor::tell(const std::string &record)
{
    if (m_socket < 0)
        return;
    const std::string line = record + "\n";
    std::size_t sent = 0;
    while (sent < line.size()) {
        const ssize_t got = ::send(m_socket, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return; // the janitor is gone; nothing can be done about it here
        sent += static_cast<std::size_t>(got);
    }
}

} // namespace platform
