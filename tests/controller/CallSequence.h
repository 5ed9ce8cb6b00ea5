#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "ScriptedSerialPort.h"

// Every call made on the port, reads included, as short texts ("purge", "write get#", "flush",
// "read"), so that a test can pin down the order of a whole exchange.
inline std::vector<std::string> callSequence(const ScriptedSerialPort& port) {
    std::vector<std::string> out;
    for (const ScriptedSerialPort::Call& call : port.calls()) {
        switch (call.op) {
            case ScriptedSerialPort::Op::Open:
                out.push_back("open " + call.text);
                break;
            case ScriptedSerialPort::Op::Close:
                out.push_back("close");
                break;
            case ScriptedSerialPort::Op::Flush:
                out.push_back("flush");
                break;
            case ScriptedSerialPort::Op::Purge:
                out.push_back("purge");
                break;
            case ScriptedSerialPort::Op::Read:
                out.push_back("read");
                break;
            case ScriptedSerialPort::Op::Write:
                out.push_back("write " + call.text);
                break;
        }
    }
    return out;
}

// The sequence of one command whose answer is not read.
inline std::vector<std::string> commandOnly(const std::string& command) {
    return {"purge", "write " + command, "flush"};
}

// While the controller still owes an answer, a command first reads what has already arrived,
// without waiting: reads of the bytes there, and one that finds nothing more.
inline std::vector<std::string> drainThen(std::size_t bytesThere,
                                          const std::vector<std::string>& command) {
    std::vector<std::string> out(bytesThere + 1, "read");
    out.insert(out.end(), command.begin(), command.end());
    return out;
}

// The sequence of one command followed by a reply read of replyBytes single-byte reads.
inline std::vector<std::string> commandAndReply(const std::string& command,
                                                std::size_t replyBytes) {
    std::vector<std::string> out = commandOnly(command);
    out.insert(out.end(), replyBytes, "read");
    return out;
}

// The sequences of several exchanges, one after the other.
inline std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (const std::vector<std::string>& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// The status exchange: "get#" and the single-byte reads of its reply.
inline std::vector<std::string> statusExchange(const std::string& wire) {
    return commandAndReply("get#", wire.size());
}
