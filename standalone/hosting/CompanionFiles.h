#pragma once

#include <string>
#include <vector>

namespace yorl {

// The files a standalone host (yorlctl, the INDI driver) works with besides itself: the plug-in,
// the roof simulator and the hardware list file. In the build tree they lie beside the host; in an
// installed tree each lies in its own folder, named relative to the host's so that the tree may
// be moved as a whole.
struct CompanionFiles {
    std::string plugIn;
    std::string simulator;
    std::string listFile;
};

// The first of folder/relative/fileName, for each relative folder in turn, that exists; the
// first candidate when none does, so that an error names the place looked at first.
std::string findCompanion(const std::string& folder, const std::vector<std::string>& relatives,
                          const std::string& fileName);

// The companions of a host installed in folder, as this build lays them out.
CompanionFiles companionFilesOf(const std::string& folder);

}  // namespace yorl
