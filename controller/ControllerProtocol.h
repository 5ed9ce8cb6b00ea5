#pragma once

// The words of the controller's protocol, as the controller's own sources write and read them;
// the rest of the tree tells commands apart through CYORL::readCommand.

constexpr char kStatusCommand[] = "get#";
constexpr char kOpenCommand[] = "open#";
constexpr char kCloseCommand[] = "close#";
// The stop pair: the controller releases the motor on "x#" followed by "y#".
constexpr char kStopFirst[] = "x#";
constexpr char kStopSecond[] = "y#";
constexpr char kGreetingWord[] = "YORL";
constexpr char kLinkOptions[] = "-DTR_CONTROL 1";
constexpr char kReplyEnd = '#';
constexpr char kFieldDelimiter = ',';

// Whether a reply text has the three fields of a status reply, which no acknowledgement has: the
// ledger of answers owed tells a status reply from any other answer by it.
bool isStatusShaped(const char* text);
