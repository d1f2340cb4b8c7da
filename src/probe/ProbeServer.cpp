/*
 * Carries the probe's side of the exchange. serve() reads request lines in batches and hands each
 * parsed request to the prober. The prober's completion callback appends one formatted result line
 * to m_results. sendResults() writes that buffer out as newline-aligned messages, after each batch
 * and whenever the environment reports completions. m_mutex covers both the buffer and every write
 * to the output descriptor, so the greeting and result messages never interleave.
 */
#include "probe/ProbeServer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace probe {

namespace {

// The start of a line as it may be shown: printable ASCII, cut short.
std::string shown(std::string_view line)
{
    // At most 80 bytes are kept, and any byte outside printable ASCII becomes '?', control and
    // multibyte bytes included, so a bad request cannot put control characters into the log.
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
    const std::lock_guard lock(m_mutex);
    write(platform::formatProbeGreeting(greeting));
}

ProbeServer::Ending ProbeServer::serve(platform::LinuxIcmpProber &prober)
{
    platform::ProbeLineReader reader(platform::kMaximumProbeRequestLine);
    for (;;) {
        // A return of 0 means the input has ended; a negative count is a read error with errno
        // set.
        const std::ptrdiff_t received = platform::receiveLines(m_input, reader, true);
        if (received == 0)
            return InputEnded;
        if (received < 0) {
            std::fprintf(stderr, "taverin-probe: cannot read requests: %s\n", std::strerror(errno));
            return CannotServe;
        }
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
            // The callback may run after this iteration has ended, so it copies the id instead of
            // referring to request.
            prober.probeAddress(request->address, request->options,
                                [this, id](const platform::EchoResult &result) {
                                    const std::lock_guard lock(m_mutex);
                                    m_results += platform::formatProbeResult({id, result});
                                });
        }
        // Results known before anything was sent completed here.
        sendResults();
    }
}

void ProbeServer::sendResults()
{
    const std::lock_guard lock(m_mutex);
    std::string_view left = m_results;
    while (!left.empty()) {
        std::size_t size = left.size();
        if (size > platform::kMaximumProbeMessage)
            size = left.rfind('\n', platform::kMaximumProbeMessage - 1) + 1;
        write(std::string(left.substr(0, size)));
        left.remove_prefix(size);
    }
    m_results.clear();
}

void ProbeServer::write(const std::string &bytes)
{
    for (;;) {
        const ssize_t written = ::write(m_output, bytes.data(), bytes.size());
        if (written >= 0 || errno != EINTR)
            return;
    }
}

} // namespace probe
