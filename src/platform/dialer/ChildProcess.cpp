/*
 * Starts a program with posix_spawn in a new process group of its own, with stdin read from
 * /dev/null and stdout and stderr sharing one pipe whose read end the object keeps. Signals are
 * sent either to the group or to the program alone, and each one is sent under a mutex only while
 * the child is unreaped. reap waits for the exit first without the lock, then reaps under it, so
 * no signal can reach a reused pid. The destructor kills and reaps a child still running, then
 * closes the pipe.
 */
#include "platform/dialer/ChildProcess.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

// The child inherits the client's environment unchanged.
extern char **environ;

namespace platform {

namespace {

// Releases what posix_spawn() needs once the child has been started.
struct SpawnSetup
{
    SpawnSetup()
    {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup()
    {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup &) = delete;
    SpawnSetup &operator=(const SpawnSetup &) = delete;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
};

} // namespace

std::unique_ptr<ChildProcess> ChildProcess::start(const std::filesystem::path &program,
                                                  const std::vector<std::string> &arguments,
                                                  std::string &error)
{
    int pipeEnds[2];
    // Both ends are close-on-exec, so the child keeps only the dup2 copies on descriptors 1 and 2,
    // which do not carry the flag.
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
        error = "cannot create a pipe: " + std::generic_category().message(errno);
        return nullptr;
    }
    SpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&setup.actions, pipeEnds[1], STDERR_FILENO);
    // Process group 0 makes the child lead a new group whose id equals its pid, which is why
    // signalGroup can send to -m_pid.
    posix_spawnattr_setpgroup(&setup.attributes, 0);
    // The child starts with default signal handling whatever the client ignores.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGHUP);
    posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
    sigset_t noneBlocked;
    sigemptyset(&noneBlocked);
    posix_spawnattr_setsigmask(&setup.attributes, &noneBlocked);
    posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF |
                                                    POSIX_SPAWN_SETSIGMASK);

    std::vector<std::string> argvStrings;
    // argv[0] is the program path; the char pointers point into argvStrings, which outlives the
    // spawn call.
    argvStrings.push_back(program.string());
    argvStrings.insert(argvStrings.end(), arguments.begin(), arguments.end());
    std::vector<char *> argv;
    for (std::string &argument : argvStrings)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes,
                                      argv.data(), environ);
    ::close(pipeEnds[1]);
    if (spawned != 0) {
        ::close(pipeEnds[0]);
        error =
            "cannot start " + program.string() + ": " + std::generic_category().message(spawned);
        return nullptr;
    }
    // The object takes ownership of the child's pid and of the pipe's read end.
    return std::unique_ptr<ChildProcess>(new ChildProcess(pid, pipeEnds[0]));
}

ChildProcess::~ChildProcess()
{
    if (!m_reaped) {
        // A child still running is killed with SIGKILL together with its whole group and then
        // reaped, so the destructor never leaves a zombie.
        signalGroup(SIGKILL);
        reap();
    }
    closeOutput();
}

void ChildProcess::closeOutput()
{
    // Setting the descriptor to -1 makes a second call do nothing.
    if (m_output >= 0)
        ::close(m_output);
    m_output = -1;
}

bool ChildProcess::hasEnded() const
{
    siginfo_t info{};
    // WNOWAIT leaves the child reapable, and with WNOHANG a running child yields 0 and an si_pid
    // of 0, so only a child that has exited gives true.
    return ::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == m_pid;
}

void ChildProcess::signalGroup(int signal)
{
    // Holding the lock while checking m_reaped keeps a signal from reaching a pid that reap has
    // already released for reuse.
    const std::lock_guard lock(m_reapMutex);
    if (!m_reaped)
        ::kill(-m_pid, signal);
}

void ChildProcess::signalProgram(int signal)
{
    const std::lock_guard lock(m_reapMutex);
    if (!m_reaped)
        ::kill(m_pid, signal);
}

int ChildProcess::reap()
{
    if (m_reaped)
        return m_status;
    // Wait without reaping first, so that signalGroup() may run meanwhile.
    siginfo_t info{};
    // The wait is retried after EINTR; this call only waits for the exit and takes no lock.
    while (::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOWAIT) != 0 &&
           errno == EINTR) {
    }
    const std::lock_guard lock(m_reapMutex);
    // The lock is held while reaping, so no signal can slip in between the reap and the setting of
    // m_reaped; m_status keeps the raw wait status.
    while (::waitpid(m_pid, &m_status, 0) < 0 && errno == EINTR) {
    }
    m_reaped = true;
    return m_status;
}

} // namespace platform
