/*
 * Picks the ICMP echo prober for the process. It tries a LinuxIcmpProber that may use either
 * socket kind, then the probe program, and falls back to a prober that is never available. Each
 * candidate gets its own Environment holding a copy of report. The first whose available() holds
 * is returned, and any candidate tried before it is destroyed on return.
 */
#include "platform/icmp/IcmpProberChoice.h"

#include "platform/icmp/LinuxIcmpProber.h"
#include "platform/icmp/ProbeProgramIcmpProber.h"

#include <cerrno>

namespace platform {

namespace {

// Fails every probe at once with the reason why none can be sent.
class UnavailableIcmpProber : public IcmpProber
{
public:
    explicit UnavailableIcmpProber(std::string reason) : m_reason(std::move(reason)) {}

    // Completes at once, inside the call, with a Failure carrying ENOTSUP and the combined reason;
    // host and options are not looked at.
    void probe(const std::string &, const EchoOptions &, Completion done) override
    {
        EchoResult result;
        result.outcome = EchoResult::Outcome::Failure;
        result.error = ENOTSUP;
        result.reason = m_reason;
        done(result);
    }
    bool available() const override { return false; }
    std::string unavailableReason() const override { return m_reason; }

private:
    std::string m_reason;
};

} // namespace

std::unique_ptr<IcmpProber>
makeLeastPrivilegedIcmpProber(const std::string &probeProgram,
                              const std::function<void(const std::string &)> &report)
{
    LinuxIcmpProber::Environment own;
    own.report = report;
    auto socket =
        std::make_unique<LinuxIcmpProber>(LinuxIcmpProber::SocketChoice::Either, std::move(own));
    if (socket->available())
        return socket;
    ProbeProgramIcmpProber::Environment helped;
    helped.report = report;
    auto program = std::make_unique<ProbeProgramIcmpProber>(probeProgram, std::move(helped));
    if (program->available())
        return program;
    // Both rejected probers are still alive here, so their reasons can be joined: the socket
    // prober's reason first, then the program's.
    return std::make_unique<UnavailableIcmpProber>(
        socket->unavailableReason() + "; " + program->unavailableReason() +
        " (it needs the file capability cap_net_raw+ep, which its package sets)");
}

} // namespace platform
