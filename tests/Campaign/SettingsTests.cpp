// What a tester types: kinds, points and counts by name or number, the clock, keys.
#include <gtest/gtest.h>

#include "GuidText.h"
#include "ResetTesting.h"
#include "Settings.h"
#include "Utf.h"

namespace {

using namespace campaign;

// A kind is a name or a number from 0 to 255, hex or decimal, and a capitalised name such as
// "Cold" is refused. A point takes the same number range plus its own names. A count is refused
// above 65535, when empty, or when far past 64 bits instead of wrapping.
TEST(Settings, KindsPointsAndCountsByNameOrNumber) {
  EXPECT_EQ(ParseKind("power-cycle"), V_RESET_POWER_CYCLE_RST);
  EXPECT_EQ(ParseKind("0xFF"), 255);
  EXPECT_EQ(ParseKind("256"), std::nullopt);
  EXPECT_EQ(ParseKind("Cold"), std::nullopt);
  EXPECT_EQ(ParsePoint("ready-to-boot"), V_RESET_EVENT_READY_TO_BOOT);
  EXPECT_EQ(ParsePoint("1"), 1);
  EXPECT_EQ(ParsePoint("0"), 0);
  EXPECT_EQ(ParsePoint("0xFF"), 255);
  EXPECT_EQ(ParsePoint("256"), std::nullopt);
  EXPECT_EQ(ParsePoint("after"), std::nullopt);
  EXPECT_EQ(ParseCount("65535"), 65535);
  EXPECT_EQ(ParseCount("65536"), std::nullopt);
  EXPECT_EQ(ParseCount(""), std::nullopt);
  EXPECT_EQ(ParseCount("99999999999999999999999"), std::nullopt);
  // One word per thing: "kind 7" in a line, never "kind kind 7".
  EXPECT_EQ(KindText(7), "7");
  // 0 has no name and comes back as a number, while 3 comes back as its name.
  EXPECT_EQ(PointText(0), "0");
  EXPECT_EQ(PointText(3), "ready-to-boot");
}

// Each case sits one second before a carry into the minute, hour, day, month or year. 2028 is a
// leap year, so 28 February moves to the 29th; 2027 is not, so it moves to 1 March.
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
    // The streamed text names the case that failed to parse, and the assert stops the loop there.
    ASSERT_TRUE(time) << c.from;
    EXPECT_EQ(ClockText(NextSecond(*time)), c.to);
  }
  // These are refused: 29 February in a common year, a space in place of 'T', and hour 24.
  EXPECT_EQ(ParseClock("2027-02-29T00:00:00"), std::nullopt);
  EXPECT_EQ(ParseClock("2026-01-01 00:00:00"), std::nullopt);
  EXPECT_EQ(ParseClock("2026-01-01T24:00:00"), std::nullopt);
}

// Each text must give exactly one key, and its shown form must parse back to the same key. Names
// ignore case, ENTER and SPACE are characters rather than scan codes, a scan code with a name is
// shown by that name, and the scan code comes first in a pair. A comma shows as "char:," because a
// bare comma separates answers.
TEST(Settings, AnswersAreNamedKeysCharactersScanCodesOrBoth) {
  const struct {
    const char *text;
    uint16_t scanCode;
    char16_t character;
    const char *shown; // as the answer lines show it, and ParseAnswers takes it back
  } keys[] = {{"ESC", SCAN_ESC, 0, "ESC"},
              {"esc", SCAN_ESC, 0, "ESC"},
              {"G", 0, u'G', "G"},
              {"d", 0, u'd', "d"},
              {"ENTER", 0, u'\r', "ENTER"},
              {"SPACE", 0, u' ', "SPACE"},
              {"up", SCAN_UP, 0, "UP"},
              {"HOME", SCAN_HOME, 0, "HOME"},
              {"END", SCAN_END, 0, "END"},
              {"F1", SCAN_F1, 0, "F1"},
              {"F10", SCAN_F10, 0, "F10"},
              {"F12", SCAN_F12, 0, "F12"},
              {"PAGE-DOWN", SCAN_PAGE_DOWN, 0, "PAGE-DOWN"},
              {"scan:0x30", 0x30, 0, "scan:0x30"},
              {"char:x", 0, u'x', "x"},
              {"char:,", 0, u',', "char:,"},
              {"char: ", 0, u' ', "SPACE"},
              {"char:U+0001", 0, 0x01, "char:U+0001"},
              {"\xC3\xA9", 0, u'\u00e9', "\xC3\xA9"},
              {"ESC+char:G", SCAN_ESC, u'G', "ESC+G"},
              {"G+F1", SCAN_F1, u'G', "F1+G"},
              {"scan:0x17+ENTER", SCAN_ESC, u'\r', "ESC+ENTER"},
              {"+", 0, u'+', "+"},
              {"ESC++", SCAN_ESC, u'+', "ESC++"}};
  for (const auto &key : keys) {
    SCOPED_TRACE(key.text);
    const std::optional<std::vector<board::Key>> parsed = ParseAnswers(key.text);
    ASSERT_TRUE(parsed);
    ASSERT_EQ(parsed->size(), 1u);
    EXPECT_EQ((*parsed)[0].scanCode, key.scanCode);
    EXPECT_EQ((*parsed)[0].unicodeChar, key.character);
    EXPECT_EQ(KeyText((*parsed)[0]), key.shown);
    const std::optional<std::vector<board::Key>> again = ParseAnswers(key.shown);
    ASSERT_TRUE(again);
    EXPECT_EQ((*again)[0].scanCode, key.scanCode);
    EXPECT_EQ((*again)[0].unicodeChar, key.character);
  }
  // After "char:" the first comma is the character and the next one separates, so this list is
  // four keys.
  const std::optional<std::vector<board::Key>> list = ParseAnswers("x,char:,,ENTER,G");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 4u);
  EXPECT_EQ((*list)[1].unicodeChar, u',');
  EXPECT_EQ((*list)[2].unicodeChar, u'\r');
  // These are refused: empty items or trailing commas, two characters, a name past F12, scan code
  // 0 or one over 16 bits, a surrogate, two scan codes, a dangling '+', and UTF-8 that is cut
  // short or not well-formed.
  for (const char *bad : {"", "G,", "GG", "ESC,,D", " ", "F13", "scan:0", "scan:0x10000", "char:", "char:ab",
                          "char:U+D800", "ESC+F1", "G+H", "ESC+", "\xC3",
                          // UTF-8 that is not well-formed: overlong forms of '}' and 'A', a
                          // surrogate, a code point past U+10FFFF.
                          "char:\xC1\xBD", "\xE0\x81\x81", "char:\xED\xA0\x80", "char:\xF4\x90\x80\x80"}) {
    EXPECT_EQ(ParseAnswers(bad), std::nullopt) << bad;
  }
}

// A record change is comma-separated name=value pairs. Fields it does not name stay unset, and
// "none" removes the record and cannot be mixed with pairs. Duplicates, unknown names, values past
// a field's range and a trailing comma are refused.
TEST(Settings, ResetServicesAndRunStateRecordChanges) {
  EXPECT_EQ(ParseResetService("absent"), board::ResetService::Absent);
  EXPECT_EQ(ParseResetService("returns"), board::ResetService::Returns);
  EXPECT_EQ(ParseResetService("fails"), std::nullopt);
  const std::optional<RecordChange> change = ParseRecordChange("outer=3,test=warm,continue=0");
  ASSERT_TRUE(change);
  EXPECT_EQ(change->outer, 3);
  EXPECT_EQ(change->test, V_RESET_WARM_RST);
  EXPECT_EQ(change->continueCycling, 0);
  EXPECT_FALSE(change->total || change->active || change->remove);
  EXPECT_TRUE(ParseRecordChange("none")->remove);
  // total takes the full 32-bit range, where outer stops at 65535.
  EXPECT_EQ(ParseRecordChange("total=4294967295")->total, 4294967295u);
  for (const char *bad : {"", "outer", "outer=65536", "outer=1,outer=2", "inner=1", "active=256", "test=hot",
                          "outer=1,", "none,outer=1"}) {
    EXPECT_EQ(ParseRecordChange(bad), std::nullopt) << bad;
  }
}

// GUID text round-trips in upper-case hex. A digit short, a wrong separator or a non-hex digit is
// refused. The name holds a character outside the BMP, so the round trip goes through a surrogate
// pair.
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
  // Broken UTF-8 gives no name at all, while an unpaired UTF-16 surrogate becomes U+FFFD on the
  // way to UTF-8.
  EXPECT_EQ(board::Utf16("\xC3"), std::nullopt);
  EXPECT_EQ(board::Utf8(u"a\xD800"
                        u"b"),
            "a\xEF\xBF\xBD"
            "b")
      << "an unpaired surrogate";
}

} // namespace
