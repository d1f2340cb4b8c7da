#pragma once

#include "platform/icmp/LinuxIcmpProber.h"
#include "platform/icmp/ProbeProtocol.h"

#include <mutex>
#include <string>

namespace probe {

// The program's side of the conversation: the greeting, then one probe per request line
// read from input and one result line written to output for each (see ProbeProtocol.h).
// Results wait until the prober has run a round of completions, or until the requests read
// at once have been handed to it, and then go together: a busy client reads many in one
// call. The wait adds nothing to a round trip, which the kernel's stamps measure.
class ProbeServer
{
public:
    // What serve() ended with: the exit status of the program.
    enum Ending { InputEnded = 0, CannotServe = 1, NotARequest = 2 };

    ProbeServer(int input, int output) : m_input(input), m_output(output) {}

    void greet(const platform::ProbeGreeting &greeting);
    // Serves requests with prober until the input ends or brings something that is not a
    // request. The prober must go before this object: its completions write here. Give it
    // an environment whose completionsRan calls sendResults().
    Ending serve(platform::LinuxIcmpProber &prober);
    // Writes the results gathered so far, whole lines in messages of at most the protocol's
    // size. What cannot be written is lost: a client that has gone shows as the input's end.
    void sendResults();

private:
    void write(const std::string &bytes);

    const int m_input;
    const int m_output;
    std::mutex m_mutex; // guards m_results and keeps writes whole
    std::string m_results;
};

} // namespace probe
