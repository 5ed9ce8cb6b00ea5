#pragma once

#include <optional>
#include <string>

namespace yorl {

// The settings store's dealings with the file system, the one part of it that differs between
// systems. Every result is 0 or an errno value.
namespace SettingsFile {

// The whole text of the file; a file that does not exist reads as empty (0). EISDIR for a
// folder, EINVAL for anything else that is no regular file (a FIFO, a device, a socket), which
// is judged before it is opened: opening a FIFO waits for a writer that may never come, and
// opening a serial device raises its modem lines, which resets many controllers.
int readText(const std::string& path, std::string& text);

// What stands at the path when it is there and no regular file, in words ("a named pipe (FIFO)",
// "a symbolic link to a folder"); nothing for a regular file or none at all.
std::optional<std::string> notARegularFile(const std::string& path);

// The file a write must replace: a settings path that is a symbolic link keeps the link, and the
// file it leads to gets the new text.
int resolveLinks(const std::string& path, std::string& target);

// EACCES for a file its owner made read-only, even for a process that could replace it; EISDIR
// or EINVAL for what is no plain file; 0 for a writable file or none at all.
int checkWritable(const std::string& path);

// Replaces the file's text through a temporary file in the same folder, so that a crash or a
// full disk leaves either the old text or the new, never a mix; temporary files that killed
// writers left there are removed. The folder is created (for its owner only) when
// mayCreateFolder, and must exist otherwise (ENOENT, or ENOTDIR where a file stands there).
int replaceText(const std::string& path, const std::string& text, bool mayCreateFolder);

// The folder part of a path, "." for a bare name.
std::string folderOf(const std::string& path);

// The user's own settings file of that name: $XDG_CONFIG_HOME/yorl/fileName, else
// $HOME/.config/yorl/fileName; on Windows %APPDATA%\yorl\fileName.
std::string defaultPath(const std::string& fileName);

}  // namespace SettingsFile

}  // namespace yorl
