#pragma once

#include "platform/dialer/Dialer.h"

#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// The phone book of the pppd dialer: one pppd options ("peer") file per entry, named as
// the entry, in a folder, and the passwords in the chap-secrets and pap-secrets files, one
// line per entry in each with the entry name as the server name (pppd's "remotename"), so
// that the password reaches a server whichever of CHAP, MS-CHAP and PAP it asks for.
// Files are replaced atomically; the secrets files are never readable by others, not even
// while they are being replaced.
//
// A peer file holds what every dial of the entry shares: the server's name as "remotename",
// "user" and "name" once credentials are written, and the PPP options below. What a dial
// decides (how to reach the server, the default route, encryption) is the dialer's.
//
//   noauth            the server need not authenticate itself (Debian's
//                     /etc/ppp/options says "auth")
//   refuse-eap        as the system's dial-up client, which offers no EAP
//   noipdefault       the server assigns the address
//   nodefaultroute    the dialer routes traffic through the tunnel itself
//   usepeerdns        the name servers the server offers are used while connected
//                     (/etc/ppp/ip-up.d saves and restores /etc/resolv.conf)
//   lcp-echo-interval 10, lcp-echo-failure 3
//                     a server that vanishes is noticed within half a minute
//   refuse-pap, -chap, -mschap, -mschap-v2
//                     for each protocol the entry does not allow (refuse-pap also
//                     when it asks for encrypted passwords only)
//   nobsdcomp, nodeflate, novj
//                     without software or header compression
//
// Host, user name and password come from the network: the host must pass isValidHost(),
// the user name and password go into the files only as quoted pppd words, and never
// anywhere else. Entry names must pass isValidEntryName().
class PppdPhonebook
{
public:
    // What dialling an entry needs from its peer file.
    struct Peer
    {
        VpnStrategy strategy = VpnStrategy::PptpOnly;
        std::string host;
        std::string user; // empty until credentials are written
        bool encryptionRequired = false;
    };

    PppdPhonebook(std::filesystem::path peersFolder, std::filesystem::path chapSecretsFile,
                  std::filesystem::path papSecretsFile);

    std::filesystem::path peerFile(std::u16string_view name) const;
    bool contains(std::u16string_view name) const;
    // Keeps the user name of an entry that already exists.
    std::uint32_t write(std::u16string_view name, const DialEntry &entry);
    std::uint32_t writeCredentials(std::u16string_view name, const DialCredentials &credentials);
    std::uint32_t remove(std::u16string_view name);
    // Empty when the entry is missing or its file is not one this class wrote.
    std::optional<Peer> read(std::u16string_view name) const;
    // Why the last call that failed did so, for a diagnostic line.
    const std::string &lastProblem() const { return m_lastProblem; }

private:
    std::uint32_t writePeer(std::u16string_view name, const DialEntry &entry,
                            const std::string &user);
    std::uint32_t replaceSecrets(std::u16string_view name,
                                 const std::optional<DialCredentials> &credentials);
    std::uint32_t replaceSecret(const std::filesystem::path &file, std::string_view header,
                                std::u16string_view name,
                                const std::optional<DialCredentials> &credentials);
    std::uint32_t fail(std::uint32_t code, std::string problem);

    std::filesystem::path m_peersFolder;
    std::filesystem::path m_chapSecretsFile;
    std::filesystem::path m_papSecretsFile;
    std::string m_lastProblem;
};

} // namespace platform
