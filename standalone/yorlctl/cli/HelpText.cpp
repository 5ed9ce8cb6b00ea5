/*
 * Turns the rows of CommandRows.h into the text of yorlctl's help. helpWidth picks a width, and
 * helpText writes the whole page or one command's page into a string stream, section by section.
 * Running text goes through wrap, and lists of names with texts go through optionList, which
 * itself calls wrap for each text. Both end what they write with a newline, so a further '\n'
 * between sections makes a blank line.
 */
#include "HelpText.h"

#include <algorithm>
#include <sstream>
#include <vector>

#include "CommandRows.h"
#include "Terminal.h"

namespace yorl {

namespace {

constexpr std::size_t kWidestHelp = 100;
constexpr std::size_t kHelpWidthWithoutTerminal = 80;
constexpr std::size_t kNarrowestHelp = 40;

// Words of text laid out from column indent to width; the first line starts at column first.
void wrap(std::ostringstream& out, const std::string& text, std::size_t first, std::size_t indent,
          std::size_t width) {
    // Reading word by word drops the text's own spacing and line breaks. The caller must already
    // have filled the columns before first, since only later lines get their indent here.
    std::istringstream words(text);
    std::string word;
    std::size_t column = first;
    bool lineEmpty = true;
    while (words >> word) {
        // The 1 is the space before the word: at width 80 and column 75, a word of 4 still fits
        // and one of 5 goes to the next line. A word too long for a whole line stays unbroken, and
        // lineEmpty keeps it from leaving an empty line above it.
        if (!lineEmpty && column + 1 + word.size() > width) {
            out << '\n' << std::string(indent, ' ');
            column = indent;
            lineEmpty = true;
        }
        if (!lineEmpty) {
            out << ' ';
            ++column;
        }
        out << word;
        column += word.size();
        lineEmpty = false;
    }
    out << '\n';
}

void optionList(std::ostringstream& out, const std::vector<OptionRow>& options, std::size_t width) {
    constexpr std::size_t kNameColumn = 2;
    constexpr std::size_t kTextColumn = 24;
    // Below this width two columns leave too little room for the text, which then goes below
    // its name.
    constexpr std::size_t kTwoColumnWidth = 72;
    constexpr std::size_t kTextColumnBelow = 6;
    const bool twoColumns = width >= kTwoColumnWidth;
    for (const OptionRow& option : options) {
        const std::string name = option.name;
        std::string text = option.text;
        if (option.value != nullptr) text += std::string(" (default: ") + option.value + ")";
        out << std::string(kNameColumn, ' ');
        const std::size_t column = kNameColumn + name.size();
        // At least two spaces must part name and text, so names of up to 20 characters share the
        // line: "--timeout SECONDS" ends at column 19 and gets 5 spaces. The test also keeps the
        // unsigned subtraction below from wrapping round.
        if (twoColumns && column + 2 <= kTextColumn) {
            out << name << std::string(kTextColumn - column, ' ');
            wrap(out, text, kTextColumn, kTextColumn, width);
            continue;
        }
        wrap(out, name, kNameColumn, kNameColumn + 2, width);
        const std::size_t below = twoColumns ? kTextColumn : kTextColumnBelow;
        out << std::string(below, ' ');
        wrap(out, text, below, below, width);
    }
}

}  // namespace

std::size_t helpWidth() {
    // A terminal of 200 columns gives 100, and one of 30 gives 40, wider than the terminal itself.
    if (const auto columns = Terminal::outputColumns())
        return std::clamp<std::size_t>(*columns, kNarrowestHelp, kWidestHelp);
    return kHelpWidthWithoutTerminal;
}

std::string helpText(const std::string& command, std::size_t width) {
    std::ostringstream out;
    if (!command.empty()) {
        const CommandRow* found = findCommandRow(command);
        constexpr std::size_t kUsageIndent = 4;
        constexpr char kTrailer[] = "The options of yorlctl (yorlctl help) go with every command.";
        // The empty string tells the caller that no command has this name.
        if (found == nullptr) return "";
        wrap(out,
             std::string("Usage: yorlctl [OPTION...] ") + found->name +
                 (found->usage[0] != '\0' ? " " : "") + found->usage,
             0, kUsageIndent, width);
        out << '\n';
        wrap(out, found->details, 0, 0, width);
        if (!found->options.empty()) {
            out << "\nOptions:\n";
            optionList(out, found->options, width);
        }
        out << '\n';
        wrap(out, kTrailer, 0, 0, width);
        return out.str();
    }
    wrap(out, "Usage: yorlctl [OPTION...] COMMAND [ARG...]", 0, 4, width);
    out << '\n';
    wrap(out,
         "Runs a YORL roll-off roof controller through the YORL plug-in, the very library the "
         "astronomy application loads: to try the plug-in, wire up the controller, follow the "
         "roof and find faults. Every command goes to the controller through the plug-in.",
         0, 0, width);
    out << "\nCommands:\n";
    const std::vector<CommandRow>& rows = commandRows();
    std::vector<OptionRow> commands;
    std::vector<std::string> names;
    commands.reserve(rows.size());
    names.reserve(rows.size());
    for (const CommandRow& entry : rows) {
        names.push_back(std::string(entry.name) + (entry.usage[0] != '\0' ? " " : "") +
                        entry.usage);
    }
    // The rows hold bare pointers into names, so they are taken only once names is full, and names
    // must stay unchanged until optionList has run.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        commands.push_back({names[i].c_str(), rows[i].summary, nullptr});
    }
    optionList(out, commands, width);
    out << "\nOptions (before or after the command):\n";
    optionList(out, globalOptionRows(), width);
    out << "\nExamples:\n";
    // Each example after a prompt, the form in which help2man keeps one to a line.
    for (const char* example : exampleLines()) out << "  $ " << example << '\n';
    out << "\nExit status:\n";
    optionList(out, exitStatusRows(), width);
    return out.str();
}

}  // namespace yorl
