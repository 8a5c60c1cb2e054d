// What a tester types: kinds, points and counts by name or number, the clock, keys.
#include <gtest/gtest.h>

#include "GuidText.h"
#include "ResetTesting.h"
#include "Settings.h"
#include "Utf.h"

namespace {

using namespace campaign;

TEST(Settings, KindsPointsAndCountsByNameOrNumber) {
  EXPECT_EQ(ParseKind("power-cycle"), V_RESET_POWER_CYCLE_RST);
  EXPECT_EQ(ParseKind("0xFF"), 255);
  EXPECT_EQ(ParseKind("256"), std::nullopt);
  EXPECT_EQ(ParseKind("Cold"), std::nullopt);
  EXPECT_EQ(ParsePoint("ready-to-boot"), V_RESET_EVENT_READY_TO_BOOT);
  EXPECT_EQ(ParsePoint("1"), 1);
  EXPECT_EQ(ParsePoint("0"), std::nullopt);
  EXPECT_EQ(ParsePoint("4"), std::nullopt);
  EXPECT_EQ(ParsePoint("0x10"), std::nullopt);
  EXPECT_EQ(ParseCount("65535"), 65535);
  EXPECT_EQ(ParseCount("65536"), std::nullopt);
  EXPECT_EQ(ParseCount(""), std::nullopt);
  EXPECT_EQ(ParseCount("99999999999999999999999"), std::nullopt);
  EXPECT_EQ(KindText(7), "kind 7");
  EXPECT_EQ(PointText(0), "point 0");
}

TEST(Settings, TheClockGoesOnAcrossMinutesDaysMonthsAndLeapYears) {
  const struct {
    const char *from;
    const char *to;
  } cases[] = {{"2026-01-01T00:00:00", "2026-01-01T00:00:01"},
               {"2026-01-01T00:59:59", "2026-01-01T01:00:00"},
               {"2028-02-28T23:59:59", "2028-02-29T00:00:00"},
               {"2027-02-28T23:59:59", "2027-03-01T00:00:00"},
               {"2026-12-31T23:59:59", "2027-01-01T00:00:00"}};
  for (const auto &c : cases) {
    const std::optional<EFI_TIME> time = ParseClock(c.from);
    ASSERT_TRUE(time) << c.from;
    EXPECT_EQ(ClockText(NextSecond(*time)), c.to);
  }
  EXPECT_EQ(ParseClock("2027-02-29T00:00:00"), std::nullopt);
  EXPECT_EQ(ParseClock("2026-01-01 00:00:00"), std::nullopt);
  EXPECT_EQ(ParseClock("2026-01-01T24:00:00"), std::nullopt);
}

TEST(Settings, AnswersAreKeysSeparatedByCommas) {
  const std::optional<std::vector<board::Key>> keys = ParseAnswers("ESC,G,d,x");
  ASSERT_TRUE(keys);
  ASSERT_EQ(keys->size(), 4u);
  EXPECT_EQ((*keys)[0].scanCode, SCAN_ESC);
  EXPECT_EQ((*keys)[1].unicodeChar, u'G');
  EXPECT_EQ(KeyText((*keys)[2]), "d");
  for (const char *bad : {"", "G,", "GG", "ESC,,D", " "}) {
    EXPECT_EQ(ParseAnswers(bad), std::nullopt) << bad;
  }
}

TEST(Settings, GuidsAndNamesGoToTextAndBack) {
  const char *text = "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9";
  const std::optional<EFI_GUID> guid = board::ParseGuid(text);
  ASSERT_TRUE(guid);
  EXPECT_EQ(guid->Data1, 0xEC87D643u);
  EXPECT_EQ(guid->Data4[7], 0xA9);
  EXPECT_EQ(board::GuidText(*guid), text);
  EXPECT_EQ(board::ParseGuid("EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA"), std::nullopt);
  EXPECT_EQ(board::ParseGuid("EC87D643+EBA4-4BB5-A1E5-3F3E36B20DA9"), std::nullopt);
  EXPECT_EQ(board::ParseGuid("GC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9"), std::nullopt);
  const std::u16string name = u"Setup\u00e9\U0001F600";
  EXPECT_EQ(board::Utf16(board::Utf8(name)), name);
  EXPECT_EQ(board::Utf16("\xC3"), std::nullopt);
  EXPECT_EQ(board::Utf8(u"a\xD800"
                        u"b"),
            "a\xEF\xBF\xBD"
            "b")
      << "an unpaired surrogate";
}

} // namespace
