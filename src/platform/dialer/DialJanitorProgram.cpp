// taverin-dial-janitor: started by the pppd dialer for each dial (DialJanitor), it reads
// what the dial makes from its standard input (the records of DialRemains) and, when
// that input ends before the record "end" (the client is gone), ends the dial's programs
// and removes what it made.
#include "platform/dialer/DialRemains.h"
#include "platform/settings/TextCodec.h"

#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char **argv)
{
    // Standard error is the client's, which may be gone by now.
    std::signal(SIGPIPE, SIG_IGN);
    const std::optional<platform::DialPlaces> places =
        platform::DialPlaces::fromArguments(std::vector<std::string>(argv + 1, argv + argc));
    if (!places) {
        std::cerr << "taverin-dial-janitor: started by the pppd dialer only, not by hand\n";
        return 2;
    }
    platform::DialRemains remains(*places);
    // Only whole lines: a client that died while it wrote one left a fragment.
    for (std::string record;
         !remains.dismissed() && std::getline(std::cin, record) && !std::cin.eof();)
        remains.take(record);
    if (remains.dismissed())
        return 0;
    std::cerr << "taverin-dial-janitor: the client ended during the dial of \""
              << platform::utf16ToUtf8(places->entryName)
              << "\"; ending its link and removing what it made\n";
    remains.clearAway();
    return 0;
}
