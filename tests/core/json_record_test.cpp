/*
 * Describes an enum and two records to the JSON layer, then writes and reads them and pins both
 * the texts and the error messages. The order of the declared fields decides the order of keys in
 * the output, the position of values in the array form and which missing key is reported first.
 * from_text parses and reads in one step and refuses repeated keys, while from_value reads a value
 * that was parsed beforehand under the rules the caller chose.
 */
#include "core/json_record.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace halvexa {
namespace {

enum class Level { Low, High, VeryHigh };

// Appears in both forms below: as an object with keys and as a two-element array such as
// ["en","English"].
struct Pair {
  std::string code;
  std::string name;
};

// One field of every value kind and presence the records use.
struct Sample {
  std::string id;
  uint32_t count = 0;
  int64_t index = 0;
  std::optional<std::string> note;
  std::optional<double> score;
  double ratio = 0;
  std::vector<Pair> pairs;
  Level level = Level::Low;
  bool flag = true;                        // defaulted: a missing key keeps true
  bool legacy = true;                      // defaulted: a missing key reads as false
  std::optional<std::string> label = "x";  // optional with a default
  std::vector<std::string> tags = {"t"};   // defaulted list
};

}  // namespace
}  // namespace halvexa

namespace halvexa::json {
// Specializations belong in the namespace of the primary template and must be declared before the
// first use that would instantiate them, hence the break in the unnamed namespace.
template <>
struct EnumInfo<Level> {
  static constexpr std::string_view type_name = "Level";
  // The names follow the order of the enumerators: VeryHigh has the value 2 and is written as the
  // third name. Reading matches them exactly, so "Low" is refused.
  static constexpr std::array<std::string_view, 3> names = {"low", "high", "very_high"};
};
template <>
struct RecordInfo<Pair> {
  static constexpr std::string_view name = "Pair";
  static constexpr auto fields =
      std::make_tuple(required("code", &Pair::code), required("name", &Pair::name));
};
template <>
struct RecordInfo<Sample> {
  static constexpr std::string_view name = "Sample";
  // A function given to defaulted supplies the value for a missing key and overrides the member's
  // initializer. A fresh Sample has legacy true and label "x", but reading an object without these
  // keys gives false and "missing". Without a function, as for flag and tags, the initializer
  // stays. The defaulted fields stand last so that the array form can leave them off.
  static constexpr auto fields = std::make_tuple(
      required("id", &Sample::id), required("count", &Sample::count),
      required("index", &Sample::index), optional("note", &Sample::note),
      optional("score", &Sample::score), required("ratio", &Sample::ratio),
      required("pairs", &Sample::pairs), required("level", &Sample::level),
      defaulted("flag", &Sample::flag), defaulted("legacy", &Sample::legacy, [] { return false; }),
      defaulted("label", &Sample::label, [] { return std::optional<std::string>("missing"); }),
      defaulted("tags", &Sample::tags));
};
}  // namespace halvexa::json

namespace halvexa {
namespace {

using json::from_text;
using json::from_value;
using json::to_json;
using json::to_json_pretty;

// Holds just the six required keys, so every optional and defaulted field takes its value for a
// missing key.
constexpr std::string_view kMinimal =
    R"({"id":"a","count":1,"index":-2,"ratio":0.5,"pairs":[],"level":"low"})";

std::string text_error(std::string_view text) {
  auto r = from_text<Sample>(text);
  // A text that is read without an error returns this marker, so an unexpected success shows up as
  // a mismatch with the expected message.
  if (r) return "<read>";
  EXPECT_EQ(r.error().kind, ErrorKind::Json);
  // Each failing text also confirms that the user sees the generic sentence, whatever the detail
  // says.
  EXPECT_EQ(app_error_message(r.error()), "Could not read video information.");
  return r.error().detail;
}

TEST(JsonRecordWrite, EveryKeyInDeclaredOrder) {
  Sample s;
  s.id = "v1";
  // The largest 32-bit unsigned value has to be written without a sign or an exponent.
  s.count = 4294967295u;
  s.index = -9;
  // An empty optional is written as null and an empty list as []; no key is left out.
  s.label.reset();
  s.tags.clear();
  EXPECT_EQ(to_json(s),
            R"({"id":"v1","count":4294967295,"index":-9,"note":null,"score":null,"ratio":0.0,)"
            R"("pairs":[],"level":"low","flag":true,"legacy":true,"label":null,"tags":[]})");

  s.note = "n";
  // A whole number in a floating-point field keeps its fraction and comes out as 213.0, while an
  // integer field prints none.
  s.score = 213;
  // JSON has no form for NaN, so null is written instead.
  s.ratio = std::nan("");
  s.pairs = {{"en", "English"}, {"pt", "Português"}};
  s.level = Level::VeryHigh;
  s.tags = {"a", "b"};
  EXPECT_EQ(to_json(s),
            R"({"id":"v1","count":4294967295,"index":-9,"note":"n","score":213.0,"ratio":null,)"
            R"("pairs":[{"code":"en","name":"English"},{"code":"pt","name":"Português"}],)"
            R"("level":"very_high","flag":true,"legacy":true,"label":null,"tags":["a","b"]})");
}

TEST(JsonRecordWrite, PrettyGolden) {
  Sample s;
  s.id = "v1";
  s.pairs = {{"en", "English"}};
  s.tags.clear();
  // Two spaces per level, an empty list kept on one line, and no newline at the end.
  EXPECT_EQ(to_json_pretty(s),
            "{\n"
            "  \"id\": \"v1\",\n"
            "  \"count\": 0,\n"
            "  \"index\": 0,\n"
            "  \"note\": null,\n"
            "  \"score\": null,\n"
            "  \"ratio\": 0.0,\n"
            "  \"pairs\": [\n"
            "    {\n"
            "      \"code\": \"en\",\n"
            "      \"name\": \"English\"\n"
            "    }\n"
            "  ],\n"
            "  \"level\": \"low\",\n"
            "  \"flag\": true,\n"
            "  \"legacy\": true,\n"
            "  \"label\": \"x\",\n"
            "  \"tags\": []\n"
            "}");
  std::vector<Pair> none;
  EXPECT_EQ(to_json_pretty(none), "[]");
}

TEST(JsonRecordRead, ObjectFormAndPresence) {
  auto r = from_text<Sample>(kMinimal);
  ASSERT_TRUE(r.ok()) << r.error().detail;
  EXPECT_EQ(r->id, "a");
  EXPECT_EQ(r->count, 1u);
  EXPECT_EQ(r->index, -2);
  EXPECT_FALSE(r->note);
  EXPECT_FALSE(r->score);
  EXPECT_TRUE(r->flag);            // the record's default
  EXPECT_FALSE(r->legacy);         // the value of a missing key
  EXPECT_EQ(r->label, "missing");  // optional with a default
  EXPECT_EQ(r->tags, std::vector<std::string>{"t"});

  // Keys in any order, unknown keys skipped whatever they hold, null for the
  // optional values, and every integer kind at its limits.
  r = from_text<Sample>(
      R"({"level":"very_high","unknown":{"deep":[1,{"x":null}]},"pairs":[["en","English"]],)"
      R"("ratio":7,"count":4294967295,"index":-9223372036854775808,"note":null,"score":null,)"
      R"("id":"b","flag":false,"legacy":true,"label":null,"tags":[]})");
  ASSERT_TRUE(r.ok()) << r.error().detail;
  EXPECT_EQ(r->level, Level::VeryHigh);
  EXPECT_EQ(r->count, 4294967295u);
  EXPECT_EQ(r->index, std::numeric_limits<int64_t>::min());
  EXPECT_EQ(r->ratio, 7.0);
  ASSERT_EQ(r->pairs.size(), 1u);
  EXPECT_EQ(r->pairs[0].name, "English");
  EXPECT_FALSE(r->flag);
  EXPECT_TRUE(r->legacy);
  // An explicit null empties the optional, whereas the missing key above gave "missing".
  EXPECT_FALSE(r->label);
  EXPECT_TRUE(r->tags.empty());
}

TEST(JsonRecordRead, Errors) {
  struct Case {
    std::string_view text;
    std::string_view message;
  };
  // Reading stops at the first fault. With "id", then "count":-1, then "id" again, the bad count
  // is reported because it comes before the repeat. A repeated unknown key is no fault, so x twice
  // leads on to the missing count. Whether a number is an integer depends on how it is written:
  // 1e0 is refused for a u32 although its value is whole.
  const Case cases[] = {
      // Missing required keys, reported in declared order.
      {R"({})", "missing field `id`"},
      {R"({"level":"low","pairs":[],"ratio":1,"index":0,"id":"a"})", "missing field `count`"},
      // A bad value or a repeated key is found in document order, before any
      // missing key.
      {R"({"count":"1","id":5})", R"(invalid type: string "1", expected u32)"},
      {R"({"id":5,"count":"1"})", "invalid type: integer `5`, expected a string"},
      {R"({"id":"a","id":"b"})", "duplicate field `id`"},
      {R"({"id":"a","count":-1,"id":"b"})", "invalid value: integer `-1`, expected u32"},
      {R"({"x":1,"x":2,"id":"a"})", "missing field `count`"},
      // Types and ranges.
      {R"({"id":null})", "invalid type: null, expected a string"},
      {R"({"id":"a","count":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"id":"a","count":2.0})", "invalid type: floating point `2.0`, expected u32"},
      {R"({"id":"a","count":1e0})", "invalid type: floating point `1.0`, expected u32"},
      {R"({"id":"a","count":1,"index":3.0})", "invalid type: floating point `3.0`, expected i64"},
      {R"({"id":"a","count":1,"index":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"id":"a","count":1,"index":0,"ratio":"213"})",
       R"(invalid type: string "213", expected f64)"},
      {R"({"id":"a","count":1,"index":0,"score":true})",
       "invalid type: boolean `true`, expected f64"},
      {R"({"id":"a","count":1,"index":0,"ratio":1,"pairs":{}})",
       "invalid type: map, expected a sequence"},
      {R"({"id":"a","count":1,"index":0,"ratio":1,"pairs":[{"code":"en"}]})",
       "missing field `name`"},
      {R"({"id":"a","count":1,"index":0,"ratio":1,"pairs":["en"]})",
       R"(invalid type: string "en", expected struct Pair)"},
      {R"({"id":"a","count":1,"index":0,"ratio":1,"pairs":[],"level":"Low"})",
       "unknown variant `Low`, expected one of `low`, `high`, `very_high`"},
      {R"({"id":"a","count":1,"index":0,"ratio":1,"pairs":[],"level":1})",
       "invalid type: integer `1`, expected enum Level"},
      // null is accepted only where a field is optional.
      {R"({"flag":null,"id":"a"})", "invalid type: null, expected a boolean"},
      {R"({"tags":null})", "invalid type: null, expected a sequence"},
      // Not a record at all.
      {R"("a")", R"(invalid type: string "a", expected struct Sample)"},
      {"null", "invalid type: null, expected struct Sample"},
      // The text itself.
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {R"({"id":"a","ratio":1e400})", "number out of range at line 1 column 19"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // In the last row the column points at the number's first character: 18 characters stand
    // before 1e400. A byte order mark is not skipped, so it fails at column 1.
    EXPECT_EQ(text_error(c.text), c.message);
  }
}

TEST(JsonRecordRead, RepeatedKeyInFileTextAndInArgument) {
  const std::string text =
      R"({"id":"first","count":1,"index":0,"ratio":1,"pairs":[],"level":"low","id":"last"})";
  EXPECT_EQ(text_error(text), "duplicate field `id`");

  // With LastWins the parser itself settles the repeat, so the record reader meets a single id
  // holding the later value.
  auto arg = json::parse(text, {json::Duplicates::LastWins});
  ASSERT_TRUE(arg.ok());
  auto r = from_value<Sample>(*arg);
  ASSERT_TRUE(r.ok()) << r.error().detail;
  EXPECT_EQ(r->id, "last");
}

TEST(JsonRecordRead, NonFiniteFloatWrittenAsNull) {
  Sample s;
  // Infinity is written as null, which an optional field reads back as empty. The value is lost,
  // but the text stays readable.
  s.score = std::numeric_limits<double>::infinity();
  s.ratio = 1;
  auto back = from_text<Sample>(to_json(s));
  ASSERT_TRUE(back.ok()) << back.error().detail;
  EXPECT_FALSE(back->score);

  // The same null in a required field makes the written text unreadable, so a record with a NaN
  // ratio does not survive a round trip.
  s.ratio = std::nan("");
  EXPECT_EQ(text_error(to_json(s)), "invalid type: null, expected f64");
}

TEST(JsonRecordRead, ArrayForm) {
  struct Case {
    std::string_view text;
    std::string_view message;  // empty: accepted
  };
  // Values are matched to the 12 fields by position. The last four are defaulted, so 8, 9 or 12
  // values are accepted, but an optional field needs an explicit null. Faults are found from the
  // left: ["a",-1] is too short as well, yet the -1 is reported. The same counting applies to a
  // nested Pair, which needs exactly two.
  const Case cases[] = {
      {R"(["a",1,-2,null,null,0.5,[],"low",false,true,null,[]])", ""},
      // Defaulted fields may be left off at the end.
      {R"(["a",1,-2,null,null,0.5,[],"low"])", ""},
      {R"(["a",1,-2,null,null,0.5,[],"low",false])", ""},
      // Optional fields may not.
      {R"(["a",1,-2,null])", "invalid length 4, expected struct Sample with 12 elements"},
      {R"([])", "invalid length 0, expected struct Sample with 12 elements"},
      {R"(["a",1,-2,null,null,0.5,[],"low",false,true,null,[],0])",
       "invalid length 13, expected fewer elements in array"},
      // A bad value is reported before the count.
      {R"(["a",-1])", "invalid value: integer `-1`, expected u32"},
      {R"(["a",1,-2,null,null,0.5,[["en"]],"low"])",
       "invalid length 1, expected struct Pair with 2 elements"},
      {R"(["a",1,-2,null,null,0.5,[["en","English","x"]],"low"])",
       "invalid length 3, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto arg = json::parse(c.text, {json::Duplicates::LastWins});
    ASSERT_TRUE(arg.ok());
    auto r = from_value<Sample>(*arg);
    // An empty message marks a row that has to be accepted.
    if (c.message.empty()) {
      EXPECT_TRUE(r.ok()) << r.error().detail;
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().detail, c.message);
    }
  }

  // Eight values end at level. The four fields left off get what a missing key would give: flag
  // stays true, legacy becomes false and label becomes "missing". The integer 2 is taken as the
  // score 2.0.
  auto short_form = from_text<Sample>(R"(["a",1,-2,"n",2,0.5,[["en","English"]],"high"])");
  ASSERT_TRUE(short_form.ok());
  EXPECT_EQ(short_form->note, "n");
  EXPECT_EQ(short_form->score, 2.0);
  EXPECT_EQ(short_form->pairs[0].code, "en");
  EXPECT_EQ(short_form->level, Level::High);
  EXPECT_TRUE(short_form->flag);
  EXPECT_FALSE(short_form->legacy);
  EXPECT_EQ(short_form->label, "missing");
}

TEST(JsonRecordRead, NarrowIntegersAndFloats) {
  struct Case {
    std::string_view text;
    std::string_view message;
  };
  // The range follows the target type: 255 is the last value that fits in 8 bits, and 256 is
  // refused instead of wrapping to 0.
  const Case cases[] = {
      {"255", ""},
      {"256", "invalid value: integer `256`, expected u8"},
      {"-1", "invalid value: integer `-1`, expected u8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = json::from_text<uint8_t>(c.text);
    // Success is turned into an empty string so that accepted and refused rows can share one
    // comparison.
    EXPECT_EQ(r.ok() ? std::string() : r.error().detail, c.message);
  }
  // Both ends of the 32-bit range are tested: the lowest value is read, and one step beyond either
  // end is an error.
  EXPECT_EQ(json::from_text<int32_t>("-2147483648").value(), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(json::from_text<int32_t>("-2147483649").error().detail,
            "invalid value: integer `-2147483649`, expected i32");
  EXPECT_EQ(json::from_text<int32_t>("2147483648").error().detail,
            "invalid value: integer `2147483648`, expected i32");
  EXPECT_EQ(json::from_text<float>("0.1").value(), 0.1f);
  // 1e300 fits a double but not a float, and it turns into infinity instead of an error. By
  // contrast 1e400, too large even for a double, is refused while parsing.
  EXPECT_TRUE(std::isinf(json::from_text<float>("1e300").value()));
  EXPECT_EQ(json::from_text<float>("-1e300").value(), -std::numeric_limits<float>::infinity());
}

TEST(JsonRecordRead, ListStopsAtFirstBadElement) {
  // The first element is good and in array form, the second lacks its name, and the third has a
  // code of the wrong type. The message belongs to the second, so the first bad element decides.
  auto r = from_text<std::vector<Pair>>(R"([["a","b"],{"code":"c"},{"code":1}])");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().detail, "missing field `name`");
}

}  // namespace
}  // namespace halvexa
