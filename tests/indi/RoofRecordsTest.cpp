// How the driver reads the journal's and the notices' settings that a client or the saved
// configuration gives: a setting it cannot use is refused with the reason and changes nothing.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "RoofRecords.h"

namespace {

using Kind = yorl::SessionEvent::Kind;

// One row of the journal table: the two settings as text, as a client would give them, and the
// outcome expected. A null refusal marks a row that must be taken; in a refused row takenBytes is
// never read, so it is just 0.
struct JournalCase {
    const char* name;
    const char* path;
    const char* maxBytes;
    std::uint64_t takenBytes;  // what a setting taken holds
    const char* refusal;       // words the refusal holds; null when taken
};

// GoogleTest finds this overload through the type's namespace and prints the row's name in a
// failure, where it would otherwise dump the struct's raw bytes.
void PrintTo(const JournalCase& testCase, std::ostream* out) {
    *out << testCase.name;
}

class JournalSettingTest : public ::testing::TestWithParam<JournalCase> {};

TEST_P(JournalSettingTest, IsTakenOrRefusedWithItsReason) {
    const JournalCase& setting = GetParam();
    // The choice starts with values no row gives, so a refusal that wrote even one field shows,
    // and so does a taken setting that left an old value behind.
    JournalChoice choice{"/kept/before.jsonl", 4242};
    const std::optional<std::string> problem =
        readJournalChoice(setting.path, setting.maxBytes, choice);
    if (setting.refusal == nullptr) {
        // The text after << is evaluated only when the assertion fails, that is when problem holds
        // a reason, so the dereference never meets an empty optional.
        ASSERT_FALSE(problem) << *problem;
        EXPECT_EQ(choice.path, setting.path);
        EXPECT_EQ(choice.maxBytes, setting.takenBytes);
        return;
    }
    // Must stay an ASSERT: it leaves the test when there is no reason, before the next line
    // dereferences it.
    ASSERT_TRUE(problem);
    EXPECT_NE(problem->find(setting.refusal), std::string::npos) << *problem;
    EXPECT_EQ(choice, (JournalChoice{"/kept/before.jsonl", 4242}));
}

// Both bounds are tried from each side: 1000 is taken and 999 refused, 10^12 is taken and one more
// refused. The twenty nines exceed what 64 bits hold (about 1.8 * 10^19), so they are refused as
// no size at all, not as one out of range. An empty size means the default, with or without a
// path.
INSTANTIATE_TEST_SUITE_P(
    Settings, JournalSettingTest,
    ::testing::Values(
        JournalCase{"NoneAtAll", "", "", yorl::Journal::kDefaultMaxBytes, nullptr},
        JournalCase{"FileWithTheDefaultSize", "/var/lib/roof.jsonl", "",
                    yorl::Journal::kDefaultMaxBytes, nullptr},
        JournalCase{"SmallestSize", "/r.jsonl", "1000", 1000, nullptr},
        JournalCase{"LargestSize", "/r.jsonl", "1000000000000", 1'000'000'000'000, nullptr},
        JournalCase{"RelativePath", "roof.jsonl", "", 0, "not a full path"},
        JournalCase{"HomeShorthand", "~/roof.jsonl", "", 0, "not a full path"},
        JournalCase{"TooSmall", "/r.jsonl", "999", 0, "999 bytes is outside"},
        JournalCase{"TooLarge", "/r.jsonl", "1000000000001", 0, "is outside"},
        JournalCase{"Overflowing", "/r.jsonl", "99999999999999999999", 0, "is not a size"},
        JournalCase{"WithAUnit", "/r.jsonl", "5M", 0, "is not a size"},
        JournalCase{"Negative", "/r.jsonl", "-5000", 0, "is not a size"},
        JournalCase{"Spaced", "/r.jsonl", " 5000", 0, "is not a size"}),
    [](const auto& info) { return std::string(info.param.name); });

// One row of the notice table, read like a journal row: a null refusal means taken, and in a
// refused row kindsTaken and formatTaken go unread.
struct NoticeCase {
    const char* name;
    const char* url;
    const char* kinds;
    const char* format;
    std::size_t kindsTaken;  // 0: every kind there is
    yorl::NoticeFormat formatTaken;
    const char* refusal;  // words the refusal holds; null when taken
};

void PrintTo(const NoticeCase& testCase, std::ostream* out) {
    *out << testCase.name;
}

class NoticeSettingTest : public ::testing::TestWithParam<NoticeCase> {};

TEST_P(NoticeSettingTest, IsTakenOrRefusedWithItsReason) {
    const NoticeCase& setting = GetParam();
    // One kind and Json, unlike the defaults of every kind and Text, so the rows that leave
    // settings empty prove that the defaults are written over what was there.
    const NoticeChoice before{"http://kept.lan/roof", {Kind::StopFailed}, yorl::NoticeFormat::Json};
    NoticeChoice choice = before;
    const std::optional<std::string> problem =
        readNoticeChoice(setting.url, setting.kinds, setting.format, choice);
    if (setting.refusal == nullptr) {
        ASSERT_FALSE(problem) << *problem;
        EXPECT_EQ(choice.url, setting.url);
        // The full count is asked of noticeKinds() at run time, so a new kind needs no change in
        // the rows that expect them all.
        EXPECT_EQ(choice.kinds.size(),
                  setting.kindsTaken == 0 ? yorl::noticeKinds().size() : setting.kindsTaken);
        EXPECT_EQ(choice.format, setting.formatTaken);
        return;
    }
    ASSERT_TRUE(problem);
    EXPECT_NE(problem->find(setting.refusal), std::string::npos) << *problem;
    EXPECT_EQ(choice, before);
}

// Each refused row has one unusable setting and two usable ones, so the words expected also show
// which setting was blamed. A comma at the end of the list leaves an empty kind, which is refused,
// though a wholly empty list stands for every kind.
INSTANTIATE_TEST_SUITE_P(
    Settings, NoticeSettingTest,
    ::testing::Values(NoticeCase{"NoneAtAll", "", "", "", 0, yorl::NoticeFormat::Text, nullptr},
                      NoticeCase{"AsTheServersDefaults", "http://127.0.0.1:8080/roof", "all",
                                 "text", 0, yorl::NoticeFormat::Text, nullptr},
                      NoticeCase{"SomeKindsAsJson", "http://ntfy.lan/roof",
                                 "move-refused,stop-failed", "json", 2, yorl::NoticeFormat::Json,
                                 nullptr},
                      NoticeCase{"Https", "https://ntfy.sh/roof", "", "", 0,
                                 yorl::NoticeFormat::Text, "the notices' URL"},
                      NoticeCase{"NoUrlAtAll", "ntfy.lan/roof", "", "", 0, yorl::NoticeFormat::Text,
                                 "the notices' URL"},
                      NoticeCase{"AnEventWithoutNotices", "http://ntfy.lan/roof", "move-reached",
                                 "", 0, yorl::NoticeFormat::Text, "the notices' events"},
                      NoticeCase{"AnEmptyKindInTheList", "http://ntfy.lan/roof", "move-refused,",
                                 "", 0, yorl::NoticeFormat::Text, "the notices' events"},
                      NoticeCase{"AnotherForm", "http://ntfy.lan/roof", "", "xml", 0,
                                 yorl::NoticeFormat::Text, "neither text nor json"},
                      NoticeCase{"FormInCapitals", "http://ntfy.lan/roof", "", "JSON", 0,
                                 yorl::NoticeFormat::Text, "neither text nor json"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
