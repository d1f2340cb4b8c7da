#include "probe/ProbeServer.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace probe {

namespace {

// The start of a line as it may be shown: printable ASCII, cut short.
std::string shown(std::string_view line)
{
    std::string text(line.substr(0, 80));
    for (char &c : text) {
        if (c < 0x20 || c > 0x7e)
            c = '?';
    }
    return text;
}

} // namespace

void ProbeServer::greet(const platform::ProbeGreeting &greeting)
{
    writeLine(platform::formatProbeGreeting(greeting));
}

ProbeServer::Ending ProbeServer::serve(platform::LinuxIcmpProber &prober)
{
    platform::ProbeLineReader reader(platform::kMaximumProbeRequestLine);
    std::array<char, 4096> buffer;
    for (;;) {
        const ssize_t received = ::read(m_input, buffer.data(), buffer.size());
        if (received == 0)
            return InputEnded;
        if (received < 0) {
            if (errno == EINTR)
                continue;
            std::fprintf(stderr, "taverin-probe: cannot read requests: %s\n", std::strerror(errno));
            return CannotServe;
        }
        reader.append(std::string_view(buffer.data(), std::size_t(received)));
        std::string line;
        for (auto status = reader.next(line); status != platform::ProbeLineReader::Status::NeedMore;
             status = reader.next(line)) {
            if (status == platform::ProbeLineReader::Status::TooLong) {
                std::fprintf(stderr, "taverin-probe: a request line longer than %zu bytes\n",
                             platform::kMaximumProbeRequestLine);
                return NotARequest;
            }
            const std::optional<platform::ProbeRequest> request = platform::parseProbeRequest(line);
            if (!request) {
                std::fprintf(stderr, "taverin-probe: not a request: \"%s\"\n", shown(line).c_str());
                return NotARequest;
            }
            const std::uint32_t id = request->id;
            prober.probeAddress(request->address, request->options,
                                [this, id](const platform::EchoResult &result) {
                                    writeLine(platform::formatProbeResult({id, result}));
                                });
        }
    }
}

void ProbeServer::writeLine(const std::string &line)
{
    // A client that has gone away is seen as the end of the input; what fails here is lost.
    const std::lock_guard lock(m_writing);
    for (;;) {
        const ssize_t written = ::write(m_output, line.data(), line.size());
        if (written >= 0 || errno != EINTR)
            return;
    }
}

} // namespace probe
