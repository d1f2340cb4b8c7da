/*
 * Writes a file so that it is replaced whole or not at all. The folder is made private first, and
 * the bytes go to a fresh temporary file beside the target. That file is forced to mode 0600,
 * flushed and renamed over the target. The folder is synced last so that the rename survives a
 * crash, and each failure path removes the temporary file and leaves the target as it was.
 */
#include "platform/settings/AtomicFile.h"

#include "platform/settings/PrivateFolder.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace platform {

namespace {

// Reads errno, so it must be called straight after the failing call, before anything else can
// change errno.
std::string lastError(const std::string &what)
{
    return what + ": " + std::generic_category().message(errno);
}

bool writeAll(int fd, std::string_view contents)
{
    // write() may take fewer bytes than asked, so the loop drops what was written and goes on;
    // after a signal interrupts it (EINTR), it simply tries again.
    while (!contents.empty()) {
        const ssize_t written = ::write(fd, contents.data(), contents.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        contents.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Makes the rename itself durable; a folder that cannot be synced only costs durability.
void syncFolder(const std::filesystem::path &folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

} // namespace

bool writeFileAtomically(const std::filesystem::path &file, std::string_view contents,
                         std::string &error)
{
    const std::filesystem::path folder = file.parent_path();
    if (!createPrivateFolders(folder, error))
        return false;

    std::filesystem::path temporary = file;
    temporary += ".tmp";
    // A temporary file left behind may have any mode, or be a link to another file.
    ::unlink(temporary.c_str());
    // O_CREAT with O_EXCL, plus O_NOFOLLOW, fails rather than reuse a file or follow a link that
    // appeared after the unlink.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          S_IRUSR | S_IWUSR);
    if (fd < 0) {
        error = lastError("cannot create " + temporary.string());
        return false;
    }
    // The umask may have taken more than it should.
    bool written =
        ::fchmod(fd, S_IRUSR | S_IWUSR) == 0 && writeAll(fd, contents) && ::fsync(fd) == 0;
    if (!written)
        error = lastError("cannot write " + temporary.string());
    if (::close(fd) != 0 && written) {
        written = false;
        error = lastError("cannot write " + temporary.string());
    }
    if (written && ::rename(temporary.c_str(), file.c_str()) != 0) {
        written = false;
        error = lastError("cannot replace " + file.string());
    }
    if (!written) {
        ::unlink(temporary.c_str());
        return false;
    }
    syncFolder(folder.empty() ? std::filesystem::path(".") : folder);
    return true;
}

} // namespace platform
