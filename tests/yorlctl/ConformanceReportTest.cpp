/*
 * Checks what ConformanceReport prints to stdout and what it writes as JSON. The fixture redirects
 * std::cout into a string, then builds the report on a console, and the tests add the same three
 * results before reading either form. Adding prints a line per check, finish prints and returns
 * the count, and writeJson needs no call to finish before it.
 */
#include "ConformanceReport.h"

#include <gtest/gtest.h>

#include <iostream>
#include <regex>
#include <sstream>
#include <string>

#include "Console.h"

namespace yorl {

namespace {

// What the report prints, taken from stdout for the length of one test.
class CapturedOutput {
public:
    // rdbuf installs the new buffer and returns the old one, which is kept for the destructor.
    // text_ is declared before saved_, so it exists when its buffer is taken here.
    CapturedOutput() : saved_(std::cout.rdbuf(text_.rdbuf())) {}
    // Runs before text_ is destroyed, so std::cout is never left pointing at a buffer that is
    // gone.
    ~CapturedOutput() { std::cout.rdbuf(saved_); }
    CapturedOutput(const CapturedOutput&) = delete;
    CapturedOutput& operator=(const CapturedOutput&) = delete;

    std::string text() const { return text_.str(); }

private:
    std::ostringstream text_;
    std::streambuf* saved_;
};

class ConformanceReportTest : public ::testing::Test {
protected:
    // The values show the rounding and the escaping: 5.0149 becomes 5.01 on the printed line and
    // 5.015 in JSON, and 0.004 becomes 0.00 and 0.004. The second detail holds quotes and a line
    // break, which both forms turn into "; ".
    void addThree() {
        report.add({"plugin.loads", CheckResult::Pass, "loaded", 0.004});
        report.add({"link.cycle", CheckResult::Fail, "203 after \"5.01 s\"\nnothing came", 5.0149});
        report.add({"roof.open", CheckResult::Skip, "needs the link", 0.0});
    }

    // Declared first, so it is built before the console and the report and destroyed after them;
    // their output cannot reach the real stdout.
    CapturedOutput output;
    Console console{true};
    ConformanceReport report{console, "/opt/yorl/libYORL.so", "/dev/ttyUSB0"};
};

TEST_F(ConformanceReportTest, PrintsALinePerCheckAndTheCount) {
    addThree();
    EXPECT_EQ(report.finish(), "1 passed, 1 failed, 1 skipped");

    std::istringstream lines(output.text());
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_TRUE(std::regex_match(line, std::regex(R"(pass +plugin\.loads +0\.00 s  loaded)")))
        << line;
    ASSERT_TRUE(std::getline(lines, line));
    // A detail of several lines is still one line of the report.
    EXPECT_TRUE(std::regex_match(
        line, std::regex(R"(fail +link\.cycle +5\.01 s  203 after "5\.01 s"; nothing came)")))
        << line;
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_TRUE(std::regex_match(line, std::regex(R"(skip +roof\.open +0\.00 s  needs the link)")))
        << line;
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(line, "1 passed, 1 failed, 1 skipped");
}

TEST_F(ConformanceReportTest, WritesTheSameAsOneJsonObject) {
    addThree();
    std::ostringstream json;
    report.writeJson(json);
    const std::string text = json.str();

    EXPECT_NE(text.find(R"("plugin": "/opt/yorl/libYORL.so")"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("port": "/dev/ttyUSB0")"), std::string::npos) << text;
    // The start time changes with each run, so only its shape is checked: date, time to the second
    // and a closing Z.
    EXPECT_TRUE(
        std::regex_search(text, std::regex(R"("started": "\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ")")))
        << text;
    const std::size_t first = text.find(R"({"name": "plugin.loads", "result": "pass", )"
                                        R"("detail": "loaded", "seconds": 0.004})");
    const std::size_t second =
        text.find(R"({"name": "link.cycle", "result": "fail", )"
                  R"("detail": "203 after \"5.01 s\"; nothing came", "seconds": 5.015})");
    const std::size_t third = text.find(R"({"name": "roof.open", "result": "skip", )");
    ASSERT_NE(first, std::string::npos) << text;
    ASSERT_NE(second, std::string::npos) << text;
    ASSERT_NE(third, std::string::npos) << text;
    EXPECT_LT(first, second);
    EXPECT_LT(second, third);
    EXPECT_NE(text.find(R"("summary": {"passed": 1, "failed": 1, "skipped": 1})"),
              std::string::npos)
        << text;
}

TEST_F(ConformanceReportTest, AnEmptyRunIsStillAWholeObject) {
    std::ostringstream json;
    report.writeJson(json);
    // With no checks the array still opens and closes, with nothing between the brackets.
    EXPECT_NE(json.str().find("\"checks\": [\n  ],"), std::string::npos) << json.str();
    EXPECT_EQ(report.finish(), "0 passed, 0 failed, 0 skipped");
}

}  // namespace

}  // namespace yorl
