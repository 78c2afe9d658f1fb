/*
 * Tests the text helpers and the JSON writer. Each ill-formed subpart of UTF-8 input must become
 * one replacement character, and validity must agree with that replacement. strict_utf8 accepts
 * only well-formed input. Trimming must stop at bytes that are not White_Space. JsonWriter's
 * output must parse back to the same values, in the order written.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/text.hpp"
#include "core/json_writer.hpp"

namespace vostrel {
namespace {

// The bytes each maximal ill-formed subpart is replaced with.
const std::string kFffd = "\xEF\xBF\xBD";

struct LossyCase {
  const char* name;
  std::string in;
  std::string out;
};

// A subpart is the longest prefix that could still begin a valid sequence: "\xE2\x82" at the end
// is one such prefix, so one replacement, while "\xE0\x80\x80" gives three, because E0 cannot be
// followed by 80 and each byte stands alone.
TEST(Text, LossyReplacesEachMaximalSubpart) {
  const LossyCase cases[] = {
      {"ascii", "plain", "plain"},
      {"valid multibyte", "h\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "h\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"lone continuation", "a\x80z", "a" + kFffd + "z"},
      {"two lone continuations", "\x80\xBF", kFffd + kFffd},
      {"truncated 3-byte at end", "a\xE2\x82", "a" + kFffd},
      {"truncated 4-byte then ascii", "\xF0\x9F\x98z", kFffd + "z"},
      {"overlong C0", "\xC0\xAF", kFffd + kFffd},
      {"overlong E0 80", "\xE0\x80\x80", kFffd + kFffd + kFffd},
      {"surrogate ED A0 80", "\xED\xA0\x80", kFffd + kFffd + kFffd},
      {"above U+10FFFF F4 90", "\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},
      {"F5 lead", "\xF5\x80", kFffd + kFffd},
      {"FF byte", "x\xFFy", "x" + kFffd + "y"},
      // The Unicode standard's own example (table 3-8).
      {"unicode example", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a" + kFffd + kFffd + kFffd + "b" + kFffd + "c" + kFffd + kFffd + "d"},
      {"long ascii prefix then invalid", std::string(20, 'a') + "\xC3", std::string(20, 'a') + kFffd},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lossy_utf8(c.in), c.out) << c.name;
    // Input is valid exactly when lossy_utf8 leaves it unchanged, and the lossy output is always
    // valid.
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.name;
    EXPECT_TRUE(is_valid_utf8(lossy_utf8(c.in))) << c.name;
  }
}

TEST(Text, StrictAcceptsOnlyWellFormed) {
  EXPECT_EQ(strict_utf8("caf\xC3\xA9"), std::optional<std::string>("caf\xC3\xA9"));
  EXPECT_EQ(strict_utf8(""), std::optional<std::string>(""));
  EXPECT_EQ(strict_utf8("caf\xE9"), std::nullopt);
  // A null pointer gives nullopt, the same as ill-formed input.
  EXPECT_EQ(strict_utf8(static_cast<const char*>(nullptr)), std::nullopt);
}

TEST(Text, TrimsUnicodeWhiteSpace) {
  struct Case {
    std::string in, both, trailing;
  };
  const std::string nbsp = "\xC2\xA0", ideo = "\xE3\x80\x80", nel = "\xC2\x85", zwsp = "\xE2\x80\x8B";
  // Each case gives the input, then the result of trimming both ends, then the result of trimming
  // the end only; leading white space survives the latter.
  const Case cases[] = {
      {" \t\r\n\v\f", "", ""},
      {nbsp + "a b" + ideo + nel, "a b", nbsp + "a b"},
      {"\n\n subject\n\n", "subject", "\n\n subject"},
      // U+200B is not White_Space; a malformed byte stops trimming too.
      {zwsp + "x" + zwsp, zwsp + "x" + zwsp, zwsp + "x" + zwsp},
      {" \xE3\x80 ", "\xE3\x80", " \xE3\x80"},
      {"\xC2", "\xC2", "\xC2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_white_space(c.in), c.both) << c.in;
    EXPECT_EQ(trim_trailing_white_space(c.in), c.trailing) << c.in;
  }
}

TEST(JsonWriter, EscapesAndRoundTrips) {
  // Built by concatenation because a NUL inside a single literal would end the std::string there.
  const std::string tricky = std::string("quote\" back\\ nl\n cr\r tab\t nul") + '\0' + "\x01\x1F \xC3\xA9 </script>";
  JsonWriter w;
  w.begin_object();
  w.field("s", tricky);
  w.field("n", std::optional<std::string>());
  w.field("b", false);
  // A magnitude a double cannot represent exactly, so an exact round-trip shows integers are
  // written as integers.
  w.field("i", std::int64_t{-9007199254740993});
  w.field("u", std::uint64_t{18446744073709551615ULL});
  w.key("a");
  w.begin_array();
  w.begin_object();
  w.end_object();
  w.begin_array();
  w.end_array();
  w.string("x");
  w.end_array();
  w.end_object();
  const std::string text = w.take();
  // ordered_json keeps the keys in document order, which the key loop below relies on.
  const auto parsed = nlohmann::ordered_json::parse(text);
  EXPECT_EQ(parsed["s"].get<std::string>(), tricky);
  EXPECT_TRUE(parsed["n"].is_null());
  EXPECT_EQ(parsed["b"], false);
  EXPECT_EQ(parsed["i"].get<std::int64_t>(), -9007199254740993);
  EXPECT_EQ(parsed["u"].get<std::uint64_t>(), 18446744073709551615ULL);
  EXPECT_EQ(parsed["a"].dump(), R"([{},[],"x"])");
  // Keys come out in the order written.
  std::vector<std::string> keys;
  for (auto it = parsed.begin(); it != parsed.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"s", "n", "b", "i", "u", "a"}));
}

}  // namespace
}  // namespace vostrel
