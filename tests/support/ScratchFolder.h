#pragma once

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

// A folder of one test's own, made fresh under the temporary directory and removed with all it
// holds when the object ends, so that no test sees another's files or leaves its own behind.
class ScratchFolder {
public:
    // The folder is named prefix, a dash and six characters that make the name unique.
    explicit ScratchFolder(const std::string& prefix) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            // std::system_error is a std::runtime_error that also says why.
            throw std::system_error(errno, std::generic_category(),
                                    "cannot make the scratch folder " + pattern);
        }
        path_ = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};
