#pragma once

#include "ReplyTimeout.h"

// Every result code that the plug-in returns, with its meaning. Codes are signed 32-bit; 0 is
// success. A nonzero result of the host's serial port object is passed up unchanged and is not
// listed here.
namespace ResultCode {

inline constexpr int Success = 0;
inline constexpr int NotConnected = 1;
inline constexpr int ReplyTimeout = 3;
// The operation gave way to the plug-in's pending stop: it ended early, or did not start, so
// that the stop pair could go out at once. Nothing it would have sent after that point was sent.
inline constexpr int GaveWayToStop = 4;
inline constexpr int PortOpenFailed = 200;
inline constexpr int ControllerNotIdentified = 203;
inline constexpr int CommandFailed = 206;
inline constexpr int NotLinked = 215;

// A sentence put together at compile time, so that a figure in it is written from its constant;
// the host's headers include no standard header.
struct Words {
    char text[128] = {};
    int length = 0;

    constexpr void add(const char* more) {
        while (*more != '\0') text[length++] = *more++;
    }
    constexpr void addNumber(int value) {
        char digits[12] = {};
        int count = 0;
        do {
            digits[count++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value > 0);
        while (count > 0) text[length++] = digits[--count];
    }
};

// "... within 5 seconds", from kReplyTimeoutMs.
constexpr Words replyTimeoutWords() {
    Words words;
    words.add("the controller did not answer: its reply did not come whole within ");
    if (kReplyTimeoutMs % 1000 == 0) {
        words.addNumber(kReplyTimeoutMs / 1000);
        words.add(kReplyTimeoutMs == 1000 ? " second" : " seconds");
    } else {
        words.addNumber(kReplyTimeoutMs);
        words.add(" ms");
    }
    return words;
}
inline constexpr Words kReplyTimeoutWords = replyTimeoutWords();

// One code and what it means, in words for the person at the roof.
struct Meaning {
    int code;
    const char* text;
};

// The one table of the codes' meanings.
inline constexpr Meaning kMeanings[] = {
    {Success, "success"},
    {NotConnected, "the controller is not connected: the serial port is not open"},
    {ReplyTimeout, kReplyTimeoutWords.text},
    {GaveWayToStop,
     "the operation gave way to a stop and ended without finishing, so that the roof could be "
     "told to stop at once"},
    {PortOpenFailed, "the serial port could not be opened"},
    {ControllerNotIdentified,
     "the controller did not identify itself, or its first status query failed"},
    {CommandFailed,
     "the command failed or was refused: the status reply read for the move did not say the roof "
     "is safe to move, or a command or its status query failed"},
    {NotLinked, "the driver is not linked to the controller"},
};
// What any other code is: the serial port's own failure, passed up unchanged.
inline constexpr const char* kSerialPortFailure = "an error of the serial port";

// True for the codes of the table; any other is the serial port's own.
constexpr bool isListed(int code) {
    for (const Meaning& row : kMeanings) {
        if (row.code == code) return true;
    }
    return false;
}

// The meaning of a code in words, from the table.
constexpr const char* meaning(int code) {
    for (const Meaning& row : kMeanings) {
        if (row.code == code) return row.text;
    }
    return kSerialPortFailure;
}

}  // namespace ResultCode
