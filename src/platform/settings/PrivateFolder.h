#pragma once

#include <filesystem>
#include <string>

namespace platform {

// Folders that hold passwords (the settings, the phone book) are for their owner alone.

// Creates `folder` and every missing parent with mode 0700, whatever the umask; folders
// that exist already keep their modes. On failure returns false and describes it in
// `error`.
bool createPrivateFolders(const std::filesystem::path &folder, std::string &error);

// Takes the access of group and others away from an existing `folder`, leaving mode 0700.
// Returns a line that says what was found and done (or why it could not be done), or an
// empty text when the folder is missing or already private.
std::string tightenFolder(const std::filesystem::path &folder);

} // namespace platform
