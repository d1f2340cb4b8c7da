#pragma once

#include "platform/icmp/LinuxIcmpProber.h"
#include "platform/icmp/ProbeProtocol.h"

#include <mutex>
#include <string>

namespace probe {

// The program's side of the conversation: the greeting, then one probe per request line
// read from input and one result line written to output as each completes (see
// ProbeProtocol.h). Each line goes out in one write, so lines never interleave.
class ProbeServer
{
public:
    // What serve() ended with: the exit status of the program.
    enum Ending { InputEnded = 0, CannotServe = 1, NotARequest = 2 };

    ProbeServer(int input, int output) : m_input(input), m_output(output) {}

    void greet(const platform::ProbeGreeting &greeting);
    // Serves requests with prober until the input ends or brings something that is not a
    // request. The prober must go before this object: its completions write here.
    Ending serve(platform::LinuxIcmpProber &prober);

private:
    void writeLine(const std::string &line);

    const int m_input;
    const int m_output;
    std::mutex m_writing;
};

} // namespace probe
