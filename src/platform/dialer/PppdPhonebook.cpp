/*
 * Keeps the dial entries as pppd peer files plus one line per entry in each secrets file. Metadata
 * lines starting with "#@" record the strategy, host and encryption, and read() takes them back
 * out. write() and writeCredentials() rebuild whole files in memory and replace them through
 * writeFileAtomically(). Each failing call returns a dialer error code and leaves its reason in
 * m_lastProblem through fail().
 */
#include "platform/dialer/PppdPhonebook.h"

#include "platform/dialer/DialTargetRules.h"
#include "platform/dialer/PppdSyntax.h"
#include "platform/settings/AtomicFile.h"
#include "platform/settings/TextCodec.h"

#include <algorithm>
#include <fstream>
#include <system_error>
#include <utility>
#include <vector>

namespace platform {

namespace {

// Lines of metadata in a peer file; pppd reads them as comments.
constexpr std::string_view kStrategyMark = "#@ strategy ";
// The host goes into the file unquoted, so only a host that passed isValidHost() is ever written
// after this mark.
constexpr std::string_view kHostMark = "#@ host ";
constexpr std::string_view kEncryptionMark = "#@ encryption ";

// Gives nullopt when the file cannot be opened or a read fails. An empty file gives an empty list,
// and getline drops every '\n'.
std::optional<std::vector<std::string>> readLines(const std::filesystem::path &file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(std::move(line));
    if (in.bad())
        return std::nullopt;
    return lines;
}

// Ends every line with '\n', so a file whose last line had none gains one when it is rewritten.
std::string joinLines(const std::vector<std::string> &lines)
{
    std::string text;
    for (const std::string &line : lines)
        text += line + '\n';
    return text;
}

// Whether pppd would read `word` as written. A secret "@/path" makes pppd send the
// contents of that file instead, and no quoting prevents it; NUL ends pppd's strings.
bool isSafeSecretWord(std::string_view word)
{
    return word.find('\0') == std::string_view::npos && !word.starts_with("@/");
}

std::vector<std::string> peerOptions(const DialEntry &entry)
{
    std::vector<std::string> options{
        "noauth",     "refuse-eap",           "noipdefault",       "nodefaultroute",
        "usepeerdns", "lcp-echo-interval 10", "lcp-echo-failure 3"};
    // Refuses PAP when the entry does not require it, and also when it requires encrypted
    // passwords, because PAP sends the password in clear: requirePap together with
    // requireEncryptedPassword still gives "refuse-pap".
    if (!entry.requirePap || entry.requireEncryptedPassword)
        options.emplace_back("refuse-pap");
    if (!entry.requireChap)
        options.emplace_back("refuse-chap");
    if (!entry.requireMsChap)
        options.emplace_back("refuse-mschap");
    if (!entry.requireMsChap2)
        options.emplace_back("refuse-mschap-v2");
    if (!entry.softwareCompression) {
        options.emplace_back("nobsdcomp");
        options.emplace_back("nodeflate");
    }
    if (!entry.headerCompression)
        options.emplace_back("novj");
    return options;
}

} // namespace

PppdPhonebook::PppdPhonebook(std::filesystem::path peersFolder,
                             std::filesystem::path chapSecretsFile,
                             std::filesystem::path papSecretsFile)
    : m_peersFolder(std::move(peersFolder)), m_chapSecretsFile(std::move(chapSecretsFile)),
      m_papSecretsFile(std::move(papSecretsFile))
{}

std::filesystem::path PppdPhonebook::peerFile(std::u16string_view name) const
{
    // Does not check the name. Each caller that touches the file checks it first, directly or
    // through contains().
    return m_peersFolder / utf16ToUtf8(name);
}

bool PppdPhonebook::contains(std::u16string_view name) const
{
    std::error_code ec;
    // The name is checked before the path is built. The error_code makes a missing folder give
    // false instead of throwing.
    return isValidEntryName(name) && std::filesystem::is_regular_file(peerFile(name), ec);
}

std::uint32_t PppdPhonebook::write(std::u16string_view name, const DialEntry &entry)
{
    if (!isValidEntryName(name))
        return fail(DialerErrors::InvalidName, "the entry name is not acceptable");
    if (!isValidHost(entry.host))
        return fail(DialerErrors::InvalidParameter, "the host is no IPv4 address or host name");
    // Keeps the user name across a rewrite. A file that read() rejects gives none, so its user and
    // name lines are lost.
    const std::optional<Peer> existing = read(name);
    return writePeer(name, entry, existing ? existing->user : std::string());
}

std::uint32_t PppdPhonebook::writePeer(std::u16string_view name, const DialEntry &entry,
                                       const std::string &user)
{
    // Any strategy other than PptpOnly is recorded as "l2tp", which is also the only other value
    // read() accepts.
    const bool pptp = entry.strategy == VpnStrategy::PptpOnly;
    std::vector<std::string> lines{"# VPN client phone-book entry; the client rewrites this file.",
                                   std::string(kStrategyMark) + (pptp ? "pptp" : "l2tp"),
                                   std::string(kHostMark) + utf16ToUtf8(entry.host),
                                   std::string(kEncryptionMark) +
                                       (entry.requireDataEncryption ? "required" : "optional"),
                                   "remotename " + quotePppdWord(utf16ToUtf8(name))};
    // Without a user there are no "user" and "name" lines, so pppd has no name to look up in the
    // secrets files until writeCredentials() runs.
    if (!user.empty()) {
        lines.push_back("user " + quotePppdWord(user));
        lines.push_back("name " + quotePppdWord(user));
    }
    for (const std::string &option : peerOptions(entry))
        lines.push_back(option);
    std::string error;
    // Any write failure is reported as AccessDenied, with writeFileAtomically()'s own message kept
    // as the problem.
    if (!writeFileAtomically(peerFile(name), joinLines(lines), error))
        return fail(DialerErrors::AccessDenied, error);
    return 0;
}

std::uint32_t PppdPhonebook::writeCredentials(std::u16string_view name,
                                              const DialCredentials &credentials)
{
    if (!contains(name))
        return fail(DialerErrors::CannotFindEntry, "no such entry");
    const std::string user = utf16ToUtf8(credentials.user);
    // The checks apply to the plain text before quoting, since quoting cannot stop pppd from
    // treating "@/" as a file to send.
    if (!isSafeSecretWord(user) || !isSafeSecretWord(utf16ToUtf8(credentials.password)))
        return fail(DialerErrors::InvalidParameter,
                    "the user name or password holds NUL or starts with \"@/\"");
    std::optional<std::vector<std::string>> lines = readLines(peerFile(name));
    if (!lines)
        return fail(DialerErrors::CannotLoadPhonebook, "cannot read " + peerFile(name).string());
    // Drops every existing user and name line, so the pair appended next is the only one left.
    std::erase_if(*lines, [](const std::string &line) {
        const std::vector<std::string> words = splitPppdWords(line);
        return !words.empty() && (words.front() == "user" || words.front() == "name");
    });
    lines->push_back("user " + quotePppdWord(user));
    lines->push_back("name " + quotePppdWord(user));
    // The secrets first: a peer file naming a user without a secret could not dial.
    if (const std::uint32_t error = replaceSecrets(name, credentials); error != 0)
        return error;
    std::string problem;
    if (!writeFileAtomically(peerFile(name), joinLines(*lines), problem))
        return fail(DialerErrors::AccessDenied, problem);
    return 0;
}

std::uint32_t PppdPhonebook::remove(std::u16string_view name)
{
    if (!contains(name))
        return fail(DialerErrors::CannotFindEntry, "no such entry");
    // Removing the secrets comes first, so a failure leaves the peer file and the entry in place.
    if (const std::uint32_t error = replaceSecrets(name, std::nullopt); error != 0)
        return error;
    std::error_code ec;
    if (!std::filesystem::remove(peerFile(name), ec))
        return fail(DialerErrors::AccessDenied,
                    "cannot remove " + peerFile(name).string() + ": " + ec.message());
    return 0;
}

std::optional<PppdPhonebook::Peer> PppdPhonebook::read(std::u16string_view name) const
{
    if (!contains(name))
        return std::nullopt;
    const std::optional<std::vector<std::string>> lines = readLines(peerFile(name));
    if (!lines)
        return std::nullopt;
    Peer peer;
    bool strategyFound = false;
    // A mark that appears more than once is taken from its last line. Only a "user" line of
    // exactly two words sets the user.
    for (const std::string &line : *lines) {
        if (line.starts_with(kStrategyMark)) {
            const std::string_view strategy = std::string_view(line).substr(kStrategyMark.size());
            // An unknown strategy word leaves strategyFound false, and the entry is then rejected
            // below.
            strategyFound = strategy == "pptp" || strategy == "l2tp";
            peer.strategy = strategy == "pptp" ? VpnStrategy::PptpOnly : VpnStrategy::L2tpOnly;
        } else if (line.starts_with(kHostMark)) {
            peer.host = line.substr(kHostMark.size());
        } else if (line.starts_with(kEncryptionMark)) {
            // Anything other than exactly "required", including a missing mark, reads as optional.
            peer.encryptionRequired = line.substr(kEncryptionMark.size()) == "required";
        } else if (const std::vector<std::string> words = splitPppdWords(line);
                   words.size() == 2 && words.front() == "user") {
            peer.user = words.back();
        }
    }
    // A file without a known strategy, or one whose host would not pass write(), is treated as not
    // written by this class.
    if (!strategyFound || !isValidHost(utf8ToUtf16(peer.host)))
        return std::nullopt;
    return peer;
}

std::uint32_t PppdPhonebook::replaceSecrets(std::u16string_view name,
                                            const std::optional<DialCredentials> &credentials)
{
    // CHAP goes first, and if it fails the PAP file is left untouched, so the two files can
    // disagree only when the PAP write fails.
    if (const std::uint32_t error = replaceSecret(
            m_chapSecretsFile, "# Secrets for authentication using CHAP", name, credentials);
        error != 0)
        return error;
    return replaceSecret(m_papSecretsFile, "# Secrets for authentication using PAP", name,
                         credentials);
}

std::uint32_t PppdPhonebook::replaceSecret(const std::filesystem::path &file,
                                           std::string_view header, std::u16string_view name,
                                           const std::optional<DialCredentials> &credentials)
{
    std::vector<std::string> lines;
    std::error_code ec;
    // A missing file is started with the two header comment lines the caller gave.
    if (std::filesystem::exists(file, ec)) {
        std::optional<std::vector<std::string>> existing = readLines(file);
        if (!existing)
            return fail(DialerErrors::CannotLoadPhonebook, "cannot read " + file.string());
        lines = std::move(*existing);
    } else {
        lines.emplace_back(header);
        lines.emplace_back("# client\tserver\tsecret\tIP addresses");
    }
    const std::string server = utf16ToUtf8(name);
    // Drops every line whose server column holds this entry's name, whoever the client is, so
    // stale lines for a renamed user go as well.
    std::erase_if(lines, [&server](const std::string &line) {
        const std::vector<std::string> words = splitPppdWords(line);
        return words.size() >= 2 && words[1] == server;
    });
    // Without credentials the entry's lines are only removed. Otherwise a single line of client,
    // server and secret is added, where "*" lets any IP address be used.
    if (credentials)
        lines.push_back(quotePppdWord(utf16ToUtf8(credentials->user)) + '\t' +
                        quotePppdWord(server) + '\t' +
                        quotePppdWord(utf16ToUtf8(credentials->password)) + "\t*");

    // writeFileAtomically() keeps the secrets private (mode 0600) from the first byte on.
    std::string error;
    if (!writeFileAtomically(file, joinLines(lines), error))
        return fail(DialerErrors::AccessDenied, error);
    return 0;
}

// The problem text stays until the next failure, since a success never clears it.
std::uint32_t PppdPhonebook::fail(std::uint32_t code, std::string problem)
{
    m_lastProblem = std::move(problem);
    return code;
}

} // namespace platform
