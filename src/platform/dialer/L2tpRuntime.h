#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// What one L2TP call is made of.
struct L2tpCall
{
    std::u16string entryName;
    std::u16string server; // the LNS, as an address or host name
    std::filesystem::path peerFile;
    std::string linkName;
    std::vector<std::string> pppOptions; // after the peer file's, e.g. "require-mppe"
    // The UDP port xl2tpd sends from and listens on; its default (1701) when empty.
    std::optional<std::uint16_t> localPort;
};

// The private folder (mode 0700) of one L2TP dial, removed with the object. It holds the
// configuration of the xl2tpd instance that dials: "port = N" in a [global] section when
// the call has a local port, and one section
//     [lac ENTRY]  lns = SERVER, autodial = yes, redial = no, ...,  pppoptfile = OPTIONS
// and the pppd options file that instance hands its pppd: the option lines of the
// entry's peer file (remote name, user and PPP options), the call's own options, then
// "logfile FOLDER/pppd.log" and "linkname LINKNAME". xl2tpd's tunnel secrets file, pid
// file and control pipe live there too; the password stays in the secrets files of the
// phone book. xl2tpd hands the call to the kernel's L2TP driver (l2tp_ppp) by itself
// wherever the kernel has one.
//
// Config lines are made of the entry name and server, so both must pass the dial-target
// rules, and the folder must be a plain path (letters, digits, '/', '.', '_', '+', '-'),
// which xl2tpd cannot misread.
class L2tpRuntime
{
public:
    // Empty, with `error` set, when something is not acceptable or cannot be written. A
    // folder left at `folder` by an earlier run is replaced.
    static std::unique_ptr<L2tpRuntime> create(std::filesystem::path folder, const L2tpCall &call,
                                               std::string &error);
    ~L2tpRuntime();
    L2tpRuntime(const L2tpRuntime &) = delete;
    L2tpRuntime &operator=(const L2tpRuntime &) = delete;

    const std::filesystem::path &folder() const { return m_folder; }
    std::filesystem::path pppdLog() const { return m_folder / "pppd.log"; }
    // Keeps xl2tpd in the foreground, with every file it uses in the folder.
    std::vector<std::string> xl2tpdArguments() const;

private:
    explicit L2tpRuntime(std::filesystem::path folder) : m_folder(std::move(folder)) {}

    std::filesystem::path m_folder;
};

} // namespace platform
