// The lines between the client and the probe program, as each side reads them from its
// peer: the input is a byte stream cut into lines as the program cuts its requests and as
// the client cuts the program's greeting and results. A line a parser takes must be the
// very line its formatter makes of what it parsed (one spelling per line), and no reader
// may give a line longer than its limit.

#include "FuzzSupport.h"

#include "platform/icmp/ProbeProtocol.h"

#include <string>
#include <string_view>

namespace {

using platform::ProbeLineReader;

void readRequests(std::string_view stream)
{
    ProbeLineReader reader(platform::kMaximumProbeRequestLine);
    reader.append(stream);
    std::string line;
    while (reader.next(line) == ProbeLineReader::Status::Line) {
        if (line.size() > platform::kMaximumProbeRequestLine || line.find('\n') != line.npos)
            fuzzsupport::fail("the program's reader gave more than one request line");
        const std::optional<platform::ProbeRequest> request = platform::parseProbeRequest(line);
        if (!request)
            continue;
        if (!platform::probeOptionsFit(request->options))
            fuzzsupport::fail("a request was taken with options that do not fit");
        if (platform::formatProbeRequest(*request) != line + '\n')
            fuzzsupport::fail("a request was taken in another spelling than its own");
    }
}

void readGreetingAndResults(std::string_view stream)
{
    ProbeLineReader reader(platform::kMaximumProbeResultLine);
    reader.append(stream);
    std::string line;
    while (reader.next(line) == ProbeLineReader::Status::Line) {
        if (line.size() > platform::kMaximumProbeResultLine || line.find('\n') != line.npos)
            fuzzsupport::fail("the client's reader gave more than one result line");
        if (const auto greeting = platform::parseProbeGreeting(line);
            greeting && platform::formatProbeGreeting(*greeting) != line + '\n')
            fuzzsupport::fail("a greeting was taken in another spelling than its own");
        const std::optional<platform::ProbeResult> result = platform::parseProbeResult(line);
        if (!result)
            continue;
        if (result->result.outcome == platform::EchoResult::Outcome::Unresolvable)
            fuzzsupport::fail("a result claimed the program resolved a name");
        if (platform::formatProbeResult(*result) != line + '\n')
            fuzzsupport::fail("a result was taken in another spelling than its own");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view stream(reinterpret_cast<const char *>(data), size);
    readRequests(stream);
    readGreetingAndResults(stream);
    return 0;
}
