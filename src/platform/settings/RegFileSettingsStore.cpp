/*
 * Keeps two settings roots in memory, each loaded lazily from its own regedit-format file and
 * saved whole after every change. loaded() is the gate for every call: it tightens the folder's
 * mode once, and on the first touch of a root it loads that root's file, setting an unreadable one
 * aside. change() edits a copy of the loaded tree and adopts it only after writeFileAtomically()
 * succeeds, so a failed save leaves memory as the disk has it. Lines about failures go through
 * report(), either to the sink or into a list that takeDiagnostics() empties.
 */
#include "platform/settings/RegFileSettingsStore.h"

#include "platform/settings/AtomicFile.h"
#include "platform/settings/PrivateFolder.h"
#include "platform/settings/RegFileFormat.h"

#include <cstdint>
#include <fstream>
#include <system_error>
#include <utility>

namespace platform {

namespace {

// Far beyond any settings the client keeps; a larger file is not one it wrote, and
// reading it whole could exhaust memory.
constexpr std::uintmax_t kMaxFileSize = 16 * 1024 * 1024;

// The file's bytes, or an empty optional with `problem` set.
std::optional<std::string> readWholeFile(const std::filesystem::path &path, std::string &problem)
{
    // status() follows links, so a link to a regular file is read as that file; anything else is
    // refused before its size is asked.
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    if (ec) {
        problem = "cannot examine it: " + ec.message();
        return std::nullopt;
    }
    if (!std::filesystem::is_regular_file(status)) {
        problem = "it is not a regular file";
        return std::nullopt;
    }
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec) {
        problem = "cannot read it: " + ec.message();
        return std::nullopt;
    }
    // The limit is 16 MiB, that is 16777216 bytes; a file of exactly that size is still read.
    if (size > kMaxFileSize) {
        problem = "it is larger than " + std::to_string(kMaxFileSize) + " bytes";
        return std::nullopt;
    }
    std::string bytes(static_cast<std::size_t>(size), '\0');
    std::ifstream in(path, std::ios::binary);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A file that shrank after file_size() leaves the read short, which fails here rather than
    // yielding truncated settings text.
    if (!in || in.gcount() != static_cast<std::streamsize>(bytes.size())) {
        problem = "cannot read it";
        return std::nullopt;
    }
    return bytes;
}

} // namespace

RegFileSettingsStore::RegFileSettingsStore(std::filesystem::path folder)
    : m_folder(std::move(folder)), m_roots{RootFile{m_folder / "user.reg", u"HKEY_CURRENT_USER",
                                                    std::nullopt},
                                           RootFile{m_folder / "machine.reg", u"HKEY_LOCAL_MACHINE",
                                                    std::nullopt}}
{}

// Applies `edit` to a copy of the root and adopts the copy only once it is on disk.
template <typename Edit> bool RegFileSettingsStore::change(RegistryRoot root, Edit edit)
{
    RootFile &file = loaded(root);
    KeyTree edited = *file.tree;
    // An edit that returns false writes nothing and reports nothing; only a failed save is
    // reported.
    if (!edit(edited))
        return false;
    std::string error;
    if (!writeFileAtomically(file.path, formatRegFile(edited, file.rootName), error)) {
        report("settings not saved: " + error);
        return false;
    }
    file.tree = std::move(edited);
    return true;
}

bool RegFileSettingsStore::keyExists(RegistryRoot root, std::u16string_view path) const
{
    return loaded(root).tree->keyExists(path);
}

bool RegFileSettingsStore::createKey(RegistryRoot root, std::u16string_view path)
{
    if (!fitsRegFile(path))
        return false;
    // An existing key answers true without rewriting the file.
    if (keyExists(root, path))
        return true;
    return change(root, [path](KeyTree &tree) { return tree.createKey(path) != nullptr; });
}

bool RegFileSettingsStore::deleteKey(RegistryRoot root, std::u16string_view path)
{
    return change(root, [path](KeyTree &tree) { return tree.deleteKey(path); });
}

std::vector<std::u16string> RegFileSettingsStore::subKeyNames(RegistryRoot root,
                                                              std::u16string_view path) const
{
    return loaded(root).tree->subKeyNames(path);
}

std::vector<std::u16string> RegFileSettingsStore::valueNames(RegistryRoot root,
                                                             std::u16string_view path) const
{
    return loaded(root).tree->valueNames(path);
}

std::optional<RegistryValue> RegFileSettingsStore::readValue(RegistryRoot root,
                                                             std::u16string_view path,
                                                             std::u16string_view name) const
{
    return loaded(root).tree->readValue(path, name);
}

bool RegFileSettingsStore::writeValue(RegistryRoot root, std::u16string_view path,
                                      std::u16string_view name, const RegistryValue &value)
{
    if (!fitsRegFile(name))
        return false;
    return change(root, [&](KeyTree &tree) { return tree.writeValue(path, name, value); });
}

bool RegFileSettingsStore::deleteValue(RegistryRoot root, std::u16string_view path,
                                       std::u16string_view name)
{
    return change(root, [&](KeyTree &tree) { return tree.deleteValue(path, name); });
}

void RegFileSettingsStore::setDiagnosticSink(std::function<void(const std::string &)> sink)
{
    m_sink = std::move(sink);
}

void RegFileSettingsStore::report(std::string line) const
{
    // Without a sink, lines pile up until takeDiagnostics() takes them.
    if (m_sink)
        m_sink(line);
    else
        m_diagnostics.push_back(std::move(line));
}

std::vector<std::string> RegFileSettingsStore::takeDiagnostics()
{
    // Returns the recorded lines and leaves the list empty, so each line is handed out once.
    return std::exchange(m_diagnostics, {});
}

RegFileSettingsStore::RootFile &RegFileSettingsStore::loaded(RegistryRoot root) const
{
    // The folder's mode is checked on the first call of any kind, once per store, even when that
    // call is const.
    if (!m_folderChecked) {
        m_folderChecked = true;
        if (std::string tightened = tightenFolder(m_folder); !tightened.empty())
            report("settings " + tightened);
    }
    // Indexes by the root's numeric value; the constructor puts user.reg at 0 and machine.reg at
    // 1.
    RootFile &file = m_roots[static_cast<std::size_t>(root)];
    if (!file.tree)
        load(file);
    return file;
}

void RegFileSettingsStore::load(RootFile &file) const
{
    // The tree is made empty first, so a missing or corrupt file still marks the root as loaded
    // and is not read again.
    file.tree.emplace();
    std::error_code ec;
    // A missing file simply means empty settings, with no diagnostic; any other status error is
    // left for readWholeFile() to describe.
    if (std::filesystem::status(file.path, ec).type() == std::filesystem::file_type::not_found)
        return;

    std::string problem;
    if (const auto bytes = readWholeFile(file.path, problem)) {
        ParsedRegFile parsed = parseRegFile(*bytes, file.rootName);
        if (parsed.problem.empty()) {
            file.tree = std::move(parsed.tree);
            return;
        }
        problem = std::move(parsed.problem);
    }
    setAside(file, problem);
}

// Keeps the unreadable file for a person to look at instead of overwriting it with the
// next change.
void RegFileSettingsStore::setAside(const RootFile &file, const std::string &problem) const
{
    std::filesystem::path aside = file.path;
    aside += ".bad";
    std::error_code ec;
    // An older .bad file is removed first so the rename can take its place; the rename then sets
    // or clears ec, so only its own failure is reported.
    std::filesystem::remove_all(aside, ec);
    std::filesystem::rename(file.path, aside, ec);
    // It may still hold the password.
    std::error_code ignored;
    // Mode becomes owner read and write only, 0600, and only when the rename succeeded and left a
    // regular file.
    if (!ec && std::filesystem::is_regular_file(aside, ignored))
        std::filesystem::permissions(
            aside, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
            ignored);
    std::string line = "settings file " + file.path.string() + " is corrupt (" + problem + ")";
    if (ec)
        line += " and could not be kept as " + aside.string() + " (" + ec.message() + ")";
    else
        line += "; kept as " + aside.string();
    report(line + "; starting with empty settings");
}

} // namespace platform
