#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace yorl {

// Cuts the bytes a driver reads from indiserver into whole messages, the top-level XML elements
// of the INDI protocol, as they arrive. What cannot be a message is dropped on the spot: bytes
// between messages, an element whose tags are broken or do not match (what follows it is read
// afresh as if between messages), and an element nested deeper than any INDI message or longer
// than the longest allowed, which is followed to its end and dropped whole without being held,
// so that no input can make the splitter hold more than that many bytes.
class IndiMessageSplitter {
public:
    // INDI messages nest two deep (a vector and its members); a little room beyond that.
    static constexpr std::size_t kDeepestNesting = 8;
    // Tag names in INDI are short words; a longer one is no INDI message.
    static constexpr std::size_t kLongestTagName = 64;

    explicit IndiMessageSplitter(std::size_t longestMessageBytes);

    // Appends each message that ends within bytes to messages, in the order they came.
    void feed(const char* bytes, std::size_t count, std::vector<std::string>& messages);

    // How many stretches of bytes between messages, and how many elements, were dropped so far.
    std::uint64_t droppedStretches() const { return droppedStretches_; }
    std::uint64_t droppedElements() const { return droppedElements_; }

private:
    enum class State {
        Between,        // outside any element
        TagOpen,        // just after '<'
        StartName,      // the name of a start tag
        InTag,          // a start tag, between its attributes
        AttributeName,  // an attribute's name
        BeforeEquals,   // after an attribute's name
        BeforeValue,    // after its '='
        InQuote,        // an attribute's value
        AfterValue,     // after the value's closing quote
        SelfClosing,    // after the '/' of "<name .../"
        EndName,        // the name of an end tag
        EndTail,        // after an end tag's name, before its '>'
        Content,        // between the tags of an element
        Bang,           // after "<!": a comment or a CDATA section follows
        Comment,        // inside "<!-- -->"
        CData,          // inside "<![CDATA[ ]]>"
        Instruction,    // inside "<? ?>"
    };

    void step(char byte, std::vector<std::string>& messages);
    void keep(char byte);
    // The element whose tags just closed, or the markup that just ended, is whole.
    void elementEnded(std::vector<std::string>& messages);
    // A markup section (comment, CDATA, instruction) ended: inside an element it is part of it,
    // between messages it is dropped.
    void markupEnded();
    void broken();
    // broken() at byte, which is read afresh when it may begin the next element.
    void brokenAt(char byte, std::vector<std::string>& messages);

    std::size_t longestMessageBytes_;
    State state_ = State::Between;
    std::string message_;
    // False once the message outgrew its bound: its bytes are no longer held, only its tags
    // followed to find its end.
    bool keeping_ = true;
    // The names of the open elements, outermost first, as deep as kDeepestNesting; below that
    // only their count, in depth_.
    std::vector<std::string> open_;
    std::size_t depth_ = 0;
    std::string name_;  // the tag name being read
    char quote_ = '\0';
    std::string markup_;  // the last few bytes of a markup section, to find its end
    bool inStretch_ = false;
    std::uint64_t droppedStretches_ = 0;
    std::uint64_t droppedElements_ = 0;
};

}  // namespace yorl
