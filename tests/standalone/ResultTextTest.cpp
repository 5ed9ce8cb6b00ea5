// The result codes' one table and the one way every host shows a result.
#include "ResultText.h"

#include <gtest/gtest.h>

#include <string>

#include "HostServices.h"
#include "ResultCodes.h"

namespace yorl {

namespace {

TEST(ResultText, GivesTheCodeAndItsMeaningFromTheOneTable) {
    EXPECT_EQ(resultText(ResultCode::NotLinked), "215, the driver is not linked to the controller");
    EXPECT_EQ(resultText(ResultCode::PortOpenFailed), "200, the serial port could not be opened");
    for (const ResultCode::Meaning& row : ResultCode::kMeanings) {
        EXPECT_TRUE(ResultCode::isListed(row.code)) << row.code;
        EXPECT_EQ(resultText(row.code), std::to_string(row.code) + ", " + row.text);
    }
}

// The time-out in the words is the one the controller waits by.
TEST(ResultText, WritesTheReplyTimeOutFromItsConstant) {
    static_assert(kReplyTimeoutMs % 1000 == 0, "the words below give whole seconds");
    EXPECT_EQ(std::string(ResultCode::meaning(ResultCode::ReplyTimeout)),
              "the controller did not answer: its reply did not come whole within " +
                  std::to_string(kReplyTimeoutMs / 1000) + " seconds");
    EXPECT_EQ(resultText(ResultCode::ReplyTimeout),
              "3, the controller did not answer: its reply did not come whole within 5 seconds");
}

// A code the plug-in does not list is the serial port's own, passed up unchanged.
TEST(ResultText, NamesASerialPortsOwnFailure) {
    EXPECT_FALSE(ResultCode::isListed(SerialPort::kIoError));
    EXPECT_EQ(resultText(SerialPort::kIoError),
              std::to_string(SerialPort::kIoError) +
                  ", an error of the serial port: " + SerialPort::describe(SerialPort::kIoError));
}

}  // namespace

}  // namespace yorl
