/*
 * Finds message boundaries with a state machine that takes one byte at a time. feed passes bytes
 * to step, which follows tags, quotes and markup through state_ and stores the raw text with keep.
 * The progress lives in members, so a message may be split between feed calls at any byte.
 * elementEnded hands over a finished top-level element, and broken resets for the next '<'.
 * Storing and following are separate: with keeping_ false the tags are still matched, so the end
 * of a dropped element is found.
 */
#include "IndiMessageSplitter.h"

namespace yorl {

namespace {

bool isSpace(char byte) {
    return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r';
}

bool startsName(char byte) {
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || byte == '_' ||
           byte == ':';
}

bool continuesName(char byte) {
    return startsName(byte) || (byte >= '0' && byte <= '9') || byte == '-' || byte == '.';
}

bool endsWith(const std::string& text, const char* tail) {
    const std::string ending(tail);
    return text.size() >= ending.size() &&
           text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

// What may follow "<!" in a message: the start of a comment or of a CDATA section.
constexpr char kCommentOpening[] = "--";
constexpr char kCDataOpening[] = "[CDATA[";

}  // namespace

IndiMessageSplitter::IndiMessageSplitter(std::size_t longestMessageBytes)
    : longestMessageBytes_(longestMessageBytes) {
    message_.reserve(256);
}

void IndiMessageSplitter::feed(const char* bytes, std::size_t count,
                               std::vector<std::string>& messages) {
    for (std::size_t i = 0; i < count; ++i) step(bytes[i], messages);
}

// The bound is tested before the byte is added, so a message may be exactly longestMessageBytes_
// long: with a bound of 5, the sixth byte drops the five held.
void IndiMessageSplitter::keep(char byte) {
    if (!keeping_) return;
    if (message_.size() >= longestMessageBytes_) {
        // Too long to be a message the driver takes: followed to its end and dropped, unheld.
        keeping_ = false;
        message_.clear();
        // clear may leave the capacity allocated, so its release is asked for separately.
        message_.shrink_to_fit();
        return;
    }
    message_ += byte;
}

// Counts one dropped element and forgets all of it, outer levels included. Later bytes that are
// neither whitespace nor '<' count as a dropped stretch too: in "<a =>" the '=' breaks the element
// and the '>' starts a stretch.
void IndiMessageSplitter::broken() {
    ++droppedElements_;
    message_.clear();
    keeping_ = true;
    open_.clear();
    depth_ = 0;
    name_.clear();
    markup_.clear();
    state_ = State::Between;
}

void IndiMessageSplitter::brokenAt(char byte, std::vector<std::string>& messages) {
    // This has to run first: step then sees the '<' in Between and merely opens a tag, so the
    // recursion ends after one level. "<a <b/>" drops one element and still yields "<b/>".
    broken();
    // A '<' where the element cannot hold one begins whatever comes next.
    if (byte == '<') step(byte, messages);
}

void IndiMessageSplitter::elementEnded(std::vector<std::string>& messages) {
    if (depth_ > 0) {
        state_ = State::Content;
        return;
    }
    if (keeping_) {
        messages.push_back(message_);
    } else {
        ++droppedElements_;
    }
    message_.clear();
    // Restored here so that one overlong element does not take the next message with it.
    keeping_ = true;
    state_ = State::Between;
}

void IndiMessageSplitter::markupEnded() {
    markup_.clear();
    if (depth_ > 0) {
        state_ = State::Content;
        return;
    }
    // indiserver sends elements only; a comment or an instruction between them carries nothing.
    message_.clear();
    keeping_ = true;
    state_ = State::Between;
}

void IndiMessageSplitter::step(char byte, std::vector<std::string>& messages) {
    switch (state_) {
        case State::Between:
            if (byte == '<') {
                inStretch_ = false;
                keep(byte);
                state_ = State::TagOpen;
            } else if (!isSpace(byte) && !inStretch_) {
                // Whitespace does not end a stretch, so "ab cd" before the next '<' counts once.
                inStretch_ = true;
                ++droppedStretches_;
            }
            return;
        case State::TagOpen:
            keep(byte);
            if (byte == '/') {
                if (depth_ == 0) {
                    broken();
                } else {
                    name_.clear();
                    state_ = State::EndName;
                }
            } else if (byte == '!') {
                markup_.clear();
                state_ = State::Bang;
            } else if (byte == '?') {
                markup_.clear();
                state_ = State::Instruction;
            } else if (startsName(byte)) {
                name_.assign(1, byte);
                state_ = State::StartName;
            } else {
                broken();
            }
            return;
        // The byte that ends a name is judged like one after a value, by falling through: in "<a>"
        // the '>' passes from here through AfterValue to InTag within one step, while in
        // a="1"b="2" the 'b' right after the quote breaks the element.
        case State::StartName:
            if (continuesName(byte)) {
                keep(byte);
                name_ += byte;
                if (name_.size() > kLongestTagName) broken();
                return;
            }
            [[fallthrough]];
        case State::AfterValue:
            // An attribute follows only after whitespace.
            if (isSpace(byte)) {
                keep(byte);
                state_ = State::InTag;
                return;
            }
            if (byte != '>' && byte != '/') {
                brokenAt(byte, messages);
                return;
            }
            [[fallthrough]];
        case State::InTag:
            if (byte == '>') {
                keep(byte);
                // Names are kept for the first kDeepestNesting levels: a ninth open element raises
                // depth_ to 9 while open_ stays at 8. So open_.size() is the smaller of depth_ and
                // kDeepestNesting, which the end tags rely on.
                if (depth_ < kDeepestNesting) {
                    open_.push_back(name_);
                } else if (keeping_) {
                    // Deeper than any message: followed to its end and dropped.
                    keeping_ = false;
                    message_.clear();
                    message_.shrink_to_fit();
                }
                ++depth_;
                state_ = State::Content;
            } else if (byte == '/') {
                keep(byte);
                state_ = State::SelfClosing;
            } else if (isSpace(byte)) {
                keep(byte);
            } else if (startsName(byte)) {
                keep(byte);
                state_ = State::AttributeName;
            } else {
                brokenAt(byte, messages);
            }
            return;
        case State::AttributeName:
            if (continuesName(byte)) {
                keep(byte);
            } else if (isSpace(byte) || byte == '=') {
                keep(byte);
                state_ = byte == '=' ? State::BeforeValue : State::BeforeEquals;
            } else {
                brokenAt(byte, messages);
            }
            return;
        case State::BeforeEquals:
            if (isSpace(byte) || byte == '=') {
                keep(byte);
                if (byte == '=') state_ = State::BeforeValue;
            } else {
                brokenAt(byte, messages);
            }
            return;
        case State::BeforeValue:
            if (isSpace(byte)) {
                keep(byte);
            } else if (byte == '"' || byte == '\'') {
                keep(byte);
                quote_ = byte;
                state_ = State::InQuote;
            } else {
                brokenAt(byte, messages);
            }
            return;
        case State::InQuote:
            // XML holds no '<' in an attribute's value; its writers escape it.
            if (byte == '<') {
                brokenAt(byte, messages);
                return;
            }
            keep(byte);
            if (byte == quote_) state_ = State::AfterValue;
            return;
        case State::SelfClosing:
            if (byte != '>') {
                brokenAt(byte, messages);
                return;
            }
            keep(byte);
            elementEnded(messages);
            return;
        case State::EndName:
            // name_ was emptied at the '/', so the first byte must be one that can start a name;
            // "</ a>" and "</>" therefore end in brokenAt.
            if (name_.empty() ? startsName(byte) : continuesName(byte)) {
                keep(byte);
                name_ += byte;
                if (name_.size() > kLongestTagName) broken();
                return;
            }
            if (isSpace(byte) && !name_.empty()) {
                keep(byte);
                state_ = State::EndTail;
                return;
            }
            [[fallthrough]];
        // TagOpen lets an end tag through only with depth_ above 0, so open_.back() exists
        // whenever it is compared. At depth_ 9 with 8 names, any name closes the level; at 8 it
        // has to equal the innermost name.
        case State::EndTail:
            // Below the names kept, an end tag closes whatever is open.
            if (byte == '>' && !name_.empty() && (depth_ > open_.size() || name_ == open_.back())) {
                keep(byte);
                // Must run before depth_ goes down: from 9 to 8 no name is removed, from 8 to 7
                // the eighth is.
                if (depth_ == open_.size()) open_.pop_back();
                --depth_;
                elementEnded(messages);
            } else if (isSpace(byte) && state_ == State::EndTail) {
                keep(byte);
            } else {
                brokenAt(byte, messages);
            }
            return;
        case State::Content:
            keep(byte);
            if (byte == '<') state_ = State::TagOpen;
            return;
        case State::Bang: {
            keep(byte);
            markup_ += byte;
            const std::string comment(kCommentOpening);
            const std::string cdata(kCDataOpening);
            // markup_ grows until it equals one opening: "-" waits as a prefix of "--", while the
            // 'D' of "<!DOCTYPE" fits neither and breaks the element.
            if (markup_ == comment) {
                markup_.clear();
                state_ = State::Comment;
            } else if (markup_ == cdata) {
                markup_.clear();
                state_ = State::CData;
            } else if (comment.compare(0, markup_.size(), markup_) != 0 &&
                       cdata.compare(0, markup_.size(), markup_) != 0) {
                broken();
            }
            return;
        }
        case State::Comment:
        case State::CData:
        case State::Instruction: {
            keep(byte);
            markup_ += byte;
            // Three bytes are enough for the longest ending. markup_ starts empty after the
            // opening, so the dashes of "<!-->" do not count toward "-->".
            if (markup_.size() > 3) markup_.erase(0, 1);
            const char* ending = state_ == State::Comment ? "-->"
                                 : state_ == State::CData ? "]]>"
                                                          : "?>";
            if (endsWith(markup_, ending)) markupEnded();
            return;
        }
    }
}

}  // namespace yorl
