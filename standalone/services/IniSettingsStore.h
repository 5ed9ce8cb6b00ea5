#pragma once

#include <cstddef>
#include <mutex>
#include <string>

#include "BasicIniUtilInterface.h"
#include "HostObject.h"
#include "IniText.h"

namespace yorl {

// Settings kept in an INI file, read afresh by every call so that edits by hand or by another
// process are seen. Reads and writes see the file through one model of its lines (IniText), so
// a write changes the very line a read takes. A write changes the value on the one line of its
// key, keeping that line's comment, or adds the line in the file's own line ends; it keeps every
// other line as it was, comments, other sections and unreadable lines included; it replaces the
// file through a temporary file in the same folder, so that a crash or a full disk leaves either
// the old file or the new one, never a mix, and removes temporary files that killed writers left.
// A settings path that is a symbolic link stays one: the file it leads to is written. A file
// without write permission is refused (EACCES), never replaced. Section and key names match
// without regard to ASCII case.
//
// A value is written as it is, unless it begins or ends with white space, begins with a double
// quote or holds a ';' (which would start a comment); then it is written in double quotes, with
// '\' and ';' escaped as "\\" and "\;". A value read in double quotes has them and the escapes
// (also "\"") removed; any other value is taken as written.
//
// A settings path must lead to a regular file, or to nothing yet. Anything else is refused at once
// by reads and writes alike, without being opened: a FIFO would keep a read waiting for a writer,
// and opening a device can act on it (a serial port's modem lines reset many controllers).
//
// Results: 0, or an errno value. EINVAL: a null or invalid argument; a name may not be empty,
// begin or end with white space, or hold a control character or any of "[]=:;#", and a section
// name is at most kMaxSectionBytes long; a value may not hold CR or LF. EINVAL too when the
// settings path leads to something that is neither a regular file nor a folder (a FIFO, a
// device, a socket); EISDIR when it leads to a folder. E2BIG: the value is too long to be read
// back. ERANGE: readString cut the text to fit the buffer. Otherwise the system's reason why the
// file could not be read or written; a missing file is no error and reads as empty.
// A write creates the file's folder (for its owner only) when it is the default settings folder,
// that of defaultPath(); in any other folder that does not exist it fails with ENOENT (ENOTDIR
// when a file stands there).
class IniSettingsStore : public BasicIniUtilInterface {
public:
    YORL_HOST_OBJECT_DESTRUCTION(IniSettingsStore)
    // Longer section names are cut when the file is read.
    static constexpr std::size_t kMaxSectionBytes = IniText::kMaxSectionBytes;

    explicit IniSettingsStore(std::string path);

    int readString(const char* section, const char* key, const char* defaultValue, char* out,
                   int outSize) override;
    int writeString(const char* section, const char* key, const char* value) override;

    const std::string& path() const { return filePath_; }
    // Why a read or write that gave this result could not use the file, in words for a person:
    // what stands at the path when it is no regular file ("it is a named pipe (FIFO), not a
    // regular file"), else the system's reason.
    std::string whyUnusable(int result) const;

    // $XDG_CONFIG_HOME/yorl/fileName, else $HOME/.config/yorl/fileName: each host names its own
    // file ("yorlctl.ini").
    static std::string defaultPath(const std::string& fileName);

private:
    const std::string filePath_;
    // Keeps the read-change-write of one write from interleaving with another in this process.
    std::mutex access_;
};

}  // namespace yorl
