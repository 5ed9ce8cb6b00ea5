/*
 * Starts the real yorlctl and yorl-sim for a test and turns what they leave behind into values it
 * can compare. A rig builds each yorlctl command line around its own settings file; run() waits
 * for the end and collects the output, while start() hands over the live process. The wire trace
 * is parsed out of stderr on request, and the free functions filter, count or print the resulting
 * lines. Another helper finds child processes through /proc.
 */
#include "RoofRig.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <stdexcept>

// Other stderr text is dropped by its shape. A line "  1.234 > get#" gives the direction '>' and
// the text "get#".
std::vector<WireLine> CtlRun::wire() const {
    static const std::regex kTraceLine(R"(^\s*\d+\.\d{3} ([<>]) (.*)$)");
    std::vector<WireLine> lines;
    for (const auto& line : linesOf(err)) {
        std::smatch match;
        if (std::regex_match(line, match, kTraceLine)) {
            lines.push_back({match[1].str()[0], match[2].str()});
        }
    }
    return lines;
}

RoofRig::RoofRig() {
    // yorlctl writes a named settings file only into a folder that is already there.
    std::filesystem::create_directory(folder_ + "/config");
}

// The leading :: below is needed: without it the name would find this member instead of the free
// function.
Simulator RoofRig::startSimulator(const std::vector<std::string>& arguments) const {
    return ::startSimulator(YORL_SIM_PATH, arguments, kStartTimeout);
}

std::vector<std::string> RoofRig::ctlArgv(const std::vector<std::string>& arguments) const {
    std::vector<std::string> argv = builtProgram(YORLCTL_PATH);
    // The settings option goes ahead of the caller's arguments, which may contain a subcommand
    // with options of its own.
    argv.insert(argv.end(), {"--settings", settings_});
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
}

std::unique_ptr<ChildProcess> RoofRig::start(const std::vector<std::string>& arguments) const {
    // The user's own configuration stays out of reach even of a default path.
    return std::make_unique<ChildProcess>(ctlArgv(arguments),
                                          std::vector<std::string>{"XDG_CONFIG_HOME=" + folder_});
}

CtlRun RoofRig::run(const std::vector<std::string>& arguments, std::chrono::seconds timeout) const {
    // The clock starts before the spawn, so took includes starting the program.
    const auto began = std::chrono::steady_clock::now();
    auto process = start(arguments);
    const auto status = process->waitForExit(timeout);
    CtlRun result;
    result.took = std::chrono::steady_clock::now() - began;
    result.out = process->out();
    result.err = process->err();
    // The exception also destroys process, which kills the yorlctl that is still running.
    if (!status) {
        throw std::runtime_error("yorlctl did not end within its time-out; stdout: " + result.out +
                                 "\nstderr: " + result.err);
    }
    result.exitStatus = *status;
    return result;
}

std::vector<pid_t> childrenOf(pid_t parent) {
    std::vector<pid_t> children;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return children;
    // Only the test's main thread reads directories.
    while (const dirent* entry = ::readdir(proc)) {  // NOLINT(concurrency-mt-unsafe)
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        // Only names made wholly of digits are processes; "self" stops at its first letter and is
        // skipped.
        if (end == entry->d_name || *end != '\0') continue;
        std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
        std::string text;
        std::getline(stat, text);
        // The name in parentheses may hold spaces; the fields after it are fixed.
        const std::size_t close = text.rfind(')');
        // A process that vanished since the listing gives empty text and is skipped here.
        if (close == std::string::npos) continue;
        // In "42 (a) b) S 7" the last parenthesis ends the name, leaving the state S and the
        // parent 7. A zombie still has this entry, so it is counted.
        std::istringstream fields(text.substr(close + 1));
        char state = 0;
        long ppid = 0;
        if (fields >> state >> ppid && ppid == parent) children.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(proc);
    return children;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::string fileText(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    // A file that did not open inserts nothing, so the result is empty.
    text << file.rdbuf();
    return text.str();
}

std::string shown(const std::vector<WireLine>& wire) {
    std::ostringstream text;
    text << "wire:";
    for (const auto& line : wire) text << "\n  " << line.direction << ' ' << line.text;
    return text.str();
}

std::size_t countSent(const std::vector<WireLine>& wire, const std::string& command) {
    std::size_t count = 0;
    for (const auto& line : wire) count += line.direction == '>' && line.text == command;
    return count;
}

std::vector<std::string> sentCommands(const std::vector<WireLine>& wire) {
    std::vector<std::string> sent;
    for (const auto& line : wire)
        if (line.direction == '>') sent.push_back(line.text);
    return sent;
}

std::vector<std::string> sentFromLast(const std::vector<WireLine>& wire,
                                      const std::string& command) {
    const std::vector<std::string> sent = sentCommands(wire);
    const auto last = std::find(sent.rbegin(), sent.rend(), command);
    if (last == sent.rend()) return {};
    // base() points one past the match, so prev steps back onto it. With get#, x#, y#, get# sent
    // and x# asked for, the result is x#, y#, get#.
    return std::vector<std::string>(std::prev(last.base()), sent.end());
}
