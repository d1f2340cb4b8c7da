/*
 * Creates and checks folders meant for their owner alone: missing folders are made from the top
 * down with mode 0700, and an existing folder open to group or others is narrowed to 0700 with a
 * line saying so.
 */
#include "platform/settings/PrivateFolder.h"

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <system_error>

namespace platform {

namespace {

std::string octalMode(mode_t mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

} // namespace

bool createPrivateFolders(const std::filesystem::path &folder, std::string &error)
{
    std::error_code ec;
    // An empty path (the parent of a bare relative name) or an existing directory ends the
    // recursion; a failed check counts as missing and lets mkdir() decide.
    if (folder.empty() || std::filesystem::is_directory(folder, ec))
        return true;
    const std::filesystem::path parent = folder.parent_path();
    // The parent of the root is the root itself, which stops the climb there.
    if (parent != folder && !createPrivateFolders(parent, error))
        return false;
    if (::mkdir(folder.c_str(), S_IRWXU) != 0) {
        if (errno == EEXIST)
            return true; // made meanwhile by someone else, or "a/b/" after "a/b"
        error = "cannot create " + folder.string() + ": " + std::generic_category().message(errno);
        return false;
    }
    ::chmod(folder.c_str(), S_IRWXU); // the umask may have taken more than it should
    return true;
}

std::string tightenFolder(const std::filesystem::path &folder)
{
    struct stat status
    {
    };
    if (::stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
        (status.st_mode & (S_IRWXG | S_IRWXO)) == 0)
        return {};
    const std::string found =
        "folder " + folder.string() + " was open to other users (mode " + octalMode(status.st_mode);
    if (::chmod(folder.c_str(), S_IRWXU) != 0)
        return found + ") and cannot be closed to them: " + std::generic_category().message(errno);
    return found + "); it is now " + octalMode(S_IRWXU) + ", for its owner only";
}

} // namespace platform
