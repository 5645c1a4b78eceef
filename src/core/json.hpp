#pragma once
// JSON values, a strict reader and an exact writer.
//
// The reader keeps integers apart from floats, refuses a byte-order mark,
// trailing text, invalid UTF-8 and white space other than the four JSON
// characters, and limits nesting so hostile input cannot exhaust the stack.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/error.hpp"

namespace halvexa::json {

struct Member;

class Value {
 public:
  enum class Type { Null, Bool, Int, UInt, Float, String, Array, Object };
  using Array = std::vector<Value>;
  using Object = std::vector<Member>;

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  Value(int i) : Value(static_cast<int64_t>(i)) {}
  Value(int64_t i) {
    if (i < 0)
      v_ = i;
    else
      v_ = static_cast<uint64_t>(i);
  }
  Value(uint64_t u) : v_(u) {}
  Value(unsigned u) : v_(static_cast<uint64_t>(u)) {}
  Value(long long i) : Value(static_cast<int64_t>(i)) {}
  Value(unsigned long long u) : v_(static_cast<uint64_t>(u)) {}
  Value(double d) : v_(d) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(Array a) : v_(std::move(a)) {}
  Value(Object o) : v_(std::move(o)) {}

  static Value array() { return Value(Array{}); }
  static Value object() { return Value(Object{}); }

  Type type() const { return static_cast<Type>(v_.index()); }
  bool is_null() const { return type() == Type::Null; }
  bool is_bool() const { return type() == Type::Bool; }
  // Int holds negative integers, UInt the others.
  bool is_integer() const { return type() == Type::Int || type() == Type::UInt; }
  bool is_float() const { return type() == Type::Float; }
  bool is_number() const { return is_integer() || is_float(); }
  bool is_string() const { return type() == Type::String; }
  bool is_array() const { return type() == Type::Array; }
  bool is_object() const { return type() == Type::Object; }

  bool as_bool() const { return std::get<bool>(v_); }
  int64_t as_int() const { return std::get<int64_t>(v_); }
  uint64_t as_uint() const { return std::get<uint64_t>(v_); }
  double as_float() const { return std::get<double>(v_); }
  // Any number as a double.
  double as_number() const;
  const std::string& as_string() const { return std::get<std::string>(v_); }
  std::string& as_string() { return std::get<std::string>(v_); }
  const Array& as_array() const { return std::get<Array>(v_); }
  Array& as_array() { return std::get<Array>(v_); }
  const Object& as_object() const { return std::get<Object>(v_); }
  Object& as_object() { return std::get<Object>(v_); }

  // The first member with this key, or nullptr (also when not an object).
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  // Convenience lookups that give nullptr/defaults on a missing key or type.
  const std::string* get_string(std::string_view key) const;
  // Sets a member, replacing an existing one of the same key.
  void set(std::string_view key, Value value);
  void push_back(Value value) { as_array().push_back(std::move(value)); }

  bool operator==(const Value& other) const;

 private:
  std::variant<std::monostate, bool, int64_t, uint64_t, double, std::string, Array, Object> v_;
};

struct Member {
  std::string key;
  Value value;
  bool operator==(const Member&) const = default;
};

enum class Duplicates {
  Keep,      // file text: every member is kept, so a record reader can refuse a repeated key
  LastWins,  // a command argument: a repeated key keeps its last value
};

struct ParseOptions {
  Duplicates duplicates = Duplicates::Keep;
  int max_depth = 128;
};

// Parses one JSON document; the error is a Json AppError with the reader's message.
Result<Value> parse(std::string_view text, ParseOptions options = {});

// Shortest round-trip text of a double: a whole value keeps one fractional
// zero ("212.0"); large and small magnitudes use an exponent ("1e21", "1e-7").
std::string format_double(double v);
std::string format_float(float v);
// Appends `s` as a JSON string: only '"', '\\' and U+0000..U+001F are escaped
// (\b \f \n \r \t, else \u00xx in lower case); '/' and non-ASCII stay as
// they are. Ill-formed UTF-8 is written as U+FFFD, one per maximal
// ill-formed subsequence.
void append_escaped(std::string& out, std::string_view s);
// How many bytes at the start of `s` append_escaped copies as they are:
// printable ASCII other than '"' and '\\'. A text that is plain to its end
// is written as it is between two quotes.
size_t plain_prefix(std::string_view s);

class Writer {
 public:
  explicit Writer(bool pretty = false) : pretty_(pretty) {}

  void null();
  void boolean(bool b);
  void int64(int64_t v);
  void uint64(uint64_t v);
  void f64(double v);  // non-finite values are written as null
  void f32(float v);
  void string(std::string_view s);
  void value(const Value& v);

  void begin_object();
  void key(std::string_view k);
  void end_object();
  void begin_array();
  void end_array();

  const std::string& str() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();
  void newline_indent();
  void open(char c);
  void close(char c);

  std::string out_;
  bool pretty_;
  struct Level {
    bool any = false;
  };
  std::vector<Level> stack_;
  bool after_key_ = false;
};

std::string write(const Value& v, bool pretty = false);

// How the reader describes a value that has the wrong type: "string \"x\"",
// "integer `5`", "floating point `2.0`", "boolean `true`", "null", "sequence", "map".
std::string describe_unexpected(const Value& v);

}  // namespace halvexa::json
