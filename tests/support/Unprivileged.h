#pragma once

#include "platform/icmp/ProbeProgramIcmpProber.h"

#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport {

// The account the tests run unprivileged code as.
struct Account
{
    uid_t uid = 0;
    gid_t gid = 0;
};
std::optional<Account> nobody();

// The probe program of this build.
std::string builtProbeProgram();

// A copy of a program in a folder of its own, with the file capabilities setcap gives it
// (as the package's maintainer scripts set them; empty: none) and the given mode (04755
// makes it set-user-ID root). The copy belongs to root and the folder to nobody, so that a
// process that has become nobody can still run the copy and remove the folder. Making it
// needs root; removed on destruction.
class ProgramCopy
{
public:
    explicit ProgramCopy(const std::string &capabilities, mode_t mode = 0755,
                         const std::string &program = builtProbeProgram());
    ~ProgramCopy();
    ProgramCopy(const ProgramCopy &) = delete;
    ProgramCopy &operator=(const ProgramCopy &) = delete;

    bool ok() const { return m_error.empty(); }
    const std::string &error() const { return m_error; } // why not, for QSKIP
    const std::string &path() const { return m_path; }
    const std::string &folder() const { return m_folder; }

private:
    std::string m_folder;
    std::string m_path;
    std::string m_error;
};

// Runs the whole process as nobody (user, group and supplementary groups) until destroyed,
// keeping root as the saved user ID to come back to: what the process starts meanwhile runs
// as nobody. Needs root.
class AsNobody
{
public:
    AsNobody();
    ~AsNobody();
    AsNobody(const AsNobody &) = delete;
    AsNobody &operator=(const AsNobody &) = delete;

    bool ok() const { return m_error.empty(); }
    const std::string &error() const { return m_error; }

private:
    std::vector<gid_t> m_groups;
    std::string m_error;
};

// The client's prober over the program at path, started while the process runs as nobody,
// so that the program runs as a desktop user's would: unprivileged but for its file
// capability. Null, with why, when it cannot be made available. Needs root.
std::unique_ptr<platform::ProbeProgramIcmpProber> probeProgramAsNobody(const std::string &program,
                                                                       std::string *whyNot);

// Turns the whole process into nobody for good: every user and group ID, so that it keeps
// no capability. Empty on success, else why not.
std::string becomeNobody();

// The capability sets of a process from /proc/<pid>/status ("self" for this one, or
// "self/task/<tid>" for one thread): CapInh, CapPrm, CapEff, CapBnd, CapAmb and NoNewPrivs
// by name, as the file writes them; empty when it cannot be read.
std::string statusField(const std::string &process, const std::string &field);

} // namespace testsupport
