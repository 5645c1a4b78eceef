/*
 * Reads JSON text into Value trees and writes them back as compact or indented text. Parser walks
 * the text once by recursive descent; a failing step stores an error text with line and column,
 * which ends up in the Result. Arrays and objects under construction share two per-thread stacks,
 * where each nesting level owns the part above its own base. Writer appends to one string and uses
 * its level stack and after_key_ to place commas and indentation, so calls must come in document
 * order, with a key before each member's value.
 */
#include "core/json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <unordered_map>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/text.hpp"

namespace halvexa::json {

// Integers beyond 2^53 may be rounded: 9007199254740993 comes back as 9007199254740992. A value
// that is no number gives 0.0, so callers who must tell that from a real zero check the type
// first.
double Value::as_number() const {
  switch (type()) {
    case Type::Int:
      return static_cast<double>(as_int());
    case Type::UInt:
      return static_cast<double>(as_uint());
    case Type::Float:
      return as_float();
    default:
      return 0.0;
  }
}

// Searches in order and stops at the first match, so the cost grows with the number of members.
// The pointer leads into this object and must not be kept once its members change.
const Value* Value::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  for (const auto& m : as_object())
    if (m.key == key) return &m.value;
  return nullptr;
}

Value* Value::find(std::string_view key) {
  return const_cast<Value*>(static_cast<const Value*>(this)->find(key));
}

const std::string* Value::get_string(std::string_view key) const {
  const Value* v = find(key);
  return v && v->is_string() ? &v->as_string() : nullptr;
}

// A value that is not an object is replaced by an empty one first, and its old content is lost. An
// existing key keeps its place and gets the new value; a new key goes to the end.
void Value::set(std::string_view key, Value value) {
  if (!is_object()) v_ = Object{};
  for (auto& m : as_object()) {
    if (m.key == key) {
      m.value = std::move(value);
      return;
    }
  }
  as_object().push_back({std::string(key), std::move(value)});
}

bool Value::operator==(const Value& other) const {
  return v_ == other.v_;
}

// ---------------------------------------------------------------------------
// Reader

namespace {

// One instance reads one text. Its stacks belong to the thread, not to the instance, so a second
// Parser must not run on the same thread while this one is at work.
class Parser {
 public:
  Parser(std::string_view text, ParseOptions options) : s_(text), opt_(options) {}

  Result<Value> run() {
    members_.clear();
    items_.clear();
    Result<Value> result = run_document();
    // A failed document leaves partial values behind; drop them now.
    members_.clear();
    items_.clear();
    return result;
  }

 private:
  Result<Value> run_document() {
    if (s_.size() >= 3 && s_.compare(0, 3, "\xEF\xBB\xBF") == 0) {
      return fail_at(0, "expected value");
    }
    Value v;
    skip_ws();
    if (!parse_value(v, 0)) return AppError::json(err_);
    skip_ws();
    if (pos_ != s_.size()) return fail_at(pos_, "trailing characters");
    return v;
  }

 private:
  AppError fail_at(size_t at, std::string_view what) {
    set_error(at, what);
    return AppError::json(err_);
  }

  // Returns false so that a caller can report and give up in one statement. Line and column are
  // counted from the start of the text on each call, which costs little because a parse ends at
  // its first error. Columns count bytes from 1: in `[1,]` the bracket at offset 3 is column 4. An
  // error at the end of the text gets no extra step, so `[1` gives column 2.
  bool set_error(size_t at, std::string_view what) {
    size_t line = 1, col = 0;
    for (size_t i = 0; i < at && i < s_.size(); ++i) {
      if (s_[i] == '\n') {
        ++line;
        col = 0;
      } else {
        ++col;
      }
    }
    if (at < s_.size()) ++col;
    err_ =
        std::string(what) + " at line " + std::to_string(line) + " column " + std::to_string(col);
    return false;
  }

  void skip_ws() {
    while (pos_ < s_.size()) {
      char c = s_[pos_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
        ++pos_;
      else
        break;
    }
  }

  // `depth` is the number of containers around this value. Each array or object passes its own
  // level down, so with a limit of 2 `[[1]]` is read and the third bracket of `[[[1]]]` is
  // refused. The limit bounds the recursion, and with it the use of the call stack.
  bool parse_value(Value& out, int depth) {
    if (pos_ >= s_.size()) return set_error(pos_, "EOF while parsing a value");
    char c = s_[pos_];
    switch (c) {
      case 'n':
        return literal("null", out, Value());
      case 't':
        return literal("true", out, Value(true));
      case 'f':
        return literal("false", out, Value(false));
      case '"': {
        std::string str;
        if (!parse_string(str)) return false;
        out = Value(std::move(str));
        return true;
      }
      case '[':
        return parse_array(out, depth + 1);
      case '{':
        return parse_object(out, depth + 1);
      default:
        if (c == '-' || text::is_ascii_digit(c)) return parse_number(out);
        return set_error(pos_, "expected value");
    }
  }

  bool literal(std::string_view word, Value& out, Value v) {
    if (s_.substr(pos_, word.size()) != word) {
      // Point at the first byte that differs.
      size_t i = 0;
      while (pos_ + i < s_.size() && i < word.size() && s_[pos_ + i] == word[i]) ++i;
      if (pos_ + i >= s_.size()) return set_error(s_.size(), "EOF while parsing a value");
      return set_error(pos_ + i, "expected ident");
    }
    pos_ += word.size();
    out = std::move(v);
    return true;
  }

  bool parse_number(Value& out) {
    size_t start = pos_;
    bool negative = false;
    if (s_[pos_] == '-') {
      negative = true;
      ++pos_;
    }
    if (pos_ >= s_.size()) return set_error(pos_, "EOF while parsing a value");
    // A leading zero ends the integer part. The second digit of `01` is left over, and the caller
    // refuses it as trailing text or a missing separator.
    if (s_[pos_] == '0') {
      ++pos_;
    } else if (text::is_ascii_digit(s_[pos_])) {
      while (pos_ < s_.size() && text::is_ascii_digit(s_[pos_])) ++pos_;
    } else {
      return set_error(pos_, "invalid number");
    }
    bool is_float = false;
    if (pos_ < s_.size() && s_[pos_] == '.') {
      is_float = true;
      ++pos_;
      if (pos_ >= s_.size()) return set_error(pos_, "EOF while parsing a value");
      if (!text::is_ascii_digit(s_[pos_])) return set_error(pos_, "invalid number");
      while (pos_ < s_.size() && text::is_ascii_digit(s_[pos_])) ++pos_;
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      is_float = true;
      ++pos_;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      if (pos_ >= s_.size()) return set_error(pos_, "EOF while parsing a value");
      if (!text::is_ascii_digit(s_[pos_])) return set_error(pos_, "invalid number");
      while (pos_ < s_.size() && text::is_ascii_digit(s_[pos_])) ++pos_;
    }
    const char* b = s_.data() + start;
    const char* e = s_.data() + pos_;
    if (!is_float) {
      // The two branches cover the ranges of int64_t and uint64_t: -9223372036854775808 and
      // 18446744073709551615 are still read exactly, and one step further out either becomes a
      // double.
      if (negative) {
        int64_t v;
        auto r = std::from_chars(b, e, v);
        if (r.ec == std::errc() && r.ptr == e) {
          // "-0" has no fraction and no exponent, so it is the integer zero.
          out = Value(v);
          return true;
        }
      } else {
        uint64_t v;
        auto r = std::from_chars(b, e, v);
        if (r.ec == std::errc() && r.ptr == e) {
          out = Value(v);
          return true;
        }
      }
      // Too wide for 64 bits: read as a float below.
    }
    double d;
    auto r = std::from_chars(b, e, d);
    // The same error code covers numbers too large and too small for a double, so the text itself
    // has to tell them apart.
    if (r.ec == std::errc::result_out_of_range) {
      // Underflow reads as zero; overflow is an error.
      if (too_large(std::string_view(b, static_cast<size_t>(e - b))))
        return set_error(start, "number out of range");
      d = negative ? -0.0 : 0.0;
    } else if (r.ec != std::errc() || r.ptr != e) {
      return set_error(start, "invalid number");
    }
    out = Value(d);
    return true;
  }

  // Whether a well-formed JSON number that does not fit a double lies above
  // its range (rather than below it): its decimal magnitude is positive.
  static bool too_large(std::string_view num) {
    size_t i = 0;
    if (i < num.size() && num[i] == '-') ++i;
    // Place of the first nonzero digit relative to the decimal point: the number is 0.d1d2...
    // times 10 to the power `magnitude`, with d1 nonzero. 123 gives 3, 0.5 gives 0 and 0.001 gives
    // -2. Leading zeros of the integer part do not count.
    int64_t magnitude = 0;
    bool nonzero = false;
    for (; i < num.size() && text::is_ascii_digit(num[i]); ++i) {
      if (num[i] != '0') nonzero = true;
      if (nonzero) ++magnitude;
    }
    if (i < num.size() && num[i] == '.') {
      for (++i; i < num.size() && text::is_ascii_digit(num[i]); ++i) {
        if (nonzero) continue;
        if (num[i] != '0')
          nonzero = true;
        else
          --magnitude;
      }
    }
    int64_t exponent = 0;
    if (i < num.size() && (num[i] == 'e' || num[i] == 'E')) {
      ++i;
      bool minus = false;
      if (i < num.size() && (num[i] == '+' || num[i] == '-')) minus = num[i++] == '-';
      for (; i < num.size(); ++i) {
        // Stops growing once it reaches 1000000000, so an exponent of any length stays under 10^10
        // and cannot overflow.
        if (exponent < 1000000000) exponent = exponent * 10 + (num[i] - '0');
      }
      if (minus) exponent = -exponent;
    }
    // 1e400 gives 1 + 400, above zero and so too large; 0.001e-400 gives -2 - 400 and is read as
    // zero. Numbers near 1 never get here, since they fit a double.
    return magnitude + exponent > 0;
  }

  static int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  bool read_hex4(uint32_t& out) {
    if (pos_ + 4 > s_.size()) return set_error(s_.size(), "EOF while parsing a string");
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      int h = hex_value(s_[pos_ + i]);
      if (h < 0) return set_error(pos_ + i, "invalid escape");
      v = (v << 4) | static_cast<uint32_t>(h);
    }
    pos_ += 4;
    out = v;
    return true;
  }

  // Used for keys and string values; starts on the opening quote and ends just past the closing
  // one. Runs of plain ASCII are copied in one piece, and only quotes, backslashes, control bytes
  // and bytes from 0x80 up are handled one at a time.
  bool parse_string(std::string& out) {
    ++pos_;  // opening quote
    while (true) {
      size_t run = pos_;
      while (pos_ < s_.size()) {
        unsigned char c = static_cast<unsigned char>(s_[pos_]);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++pos_;
      }
      out.append(s_.substr(run, pos_ - run));
      if (pos_ >= s_.size()) return set_error(pos_, "EOF while parsing a string");
      unsigned char c = static_cast<unsigned char>(s_[pos_]);
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c < 0x20) {
        return set_error(pos_, "control character (\\u0000-\\u001F) found while parsing a string");
      }
      if (c >= 0x80) {
        size_t at = pos_;
        size_t next = pos_;
        bool well_formed = true;
        // Checks the sequence and moves `next` to its end; the bytes are then copied as they
        // stand, so malformed UTF-8 in the text is an error and is not repaired.
        text::decode_utf8(s_, next, &well_formed);
        if (!well_formed) return set_error(at, "invalid unicode code point");
        out.append(s_.substr(at, next - at));
        pos_ = next;
        continue;
      }
      // Escape.
      ++pos_;
      if (pos_ >= s_.size()) return set_error(pos_, "EOF while parsing a string");
      char e = s_[pos_++];
      switch (e) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          uint32_t u = 0;
          if (!read_hex4(u)) return false;
          if (u >= 0xDC00 && u <= 0xDFFF) {
            return set_error(pos_, "lone leading surrogate in hex escape");
          }
          if (u >= 0xD800 && u <= 0xDBFF) {
            if (pos_ + 2 > s_.size() || s_[pos_] != '\\' || s_[pos_ + 1] != 'u') {
              return set_error(pos_, "unexpected end of hex escape");
            }
            pos_ += 2;
            uint32_t lo = 0;
            if (!read_hex4(lo)) return false;
            if (lo < 0xDC00 || lo > 0xDFFF) {
              return set_error(pos_, "lone leading surrogate in hex escape");
            }
            // Each half carries ten bits: D83D followed by DE00 gives 0x10000 + (0x3D << 10) +
            // 0x200 = 0x1F600.
            u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
          }
          text::append_utf8(out, u);
          break;
        }
        default:
          return set_error(pos_ - 1, "invalid escape");
      }
    }
  }

  bool parse_array(Value& out, int depth) {
    if (depth > opt_.max_depth) return set_error(pos_, "recursion limit exceeded");
    ++pos_;
    skip_ws();
    if (pos_ < s_.size() && s_[pos_] == ']') {
      ++pos_;
      out = Value(Value::Array{});
      return true;
    }
    // Elements gather on a shared stack and move into an array of the exact
    // size at the end, instead of regrowing every array as it fills.
    const size_t base = items_.size();
    while (true) {
      skip_ws();
      // Parsed into a local: a nested value may grow the stack and move it.
      Value item;
      if (!parse_value(item, depth)) return false;
      items_.push_back(std::move(item));
      skip_ws();
      if (pos_ >= s_.size()) return set_error(pos_, "EOF while parsing a list");
      if (s_[pos_] == ',') {
        ++pos_;
        skip_ws();
        if (pos_ < s_.size() && s_[pos_] == ']') return set_error(pos_, "trailing comma");
        continue;
      }
      if (s_[pos_] == ']') {
        ++pos_;
        // For `[1,[2,3]]` the outer base is 0 and the inner one 1: the inner array takes 2 and 3
        // off the stack, and is then pushed itself as the outer array's second element.
        Value::Array arr(
            std::make_move_iterator(items_.begin() + static_cast<std::ptrdiff_t>(base)),
            std::make_move_iterator(items_.end()));
        // Cuts off the moved-from elements, so the enclosing level finds the stack as it left it.
        items_.resize(base);
        out = Value(std::move(arr));
        return true;
      }
      return set_error(pos_, "expected `,` or `]`");
    }
  }

  bool parse_object(Value& out, int depth) {
    if (depth > opt_.max_depth) return set_error(pos_, "recursion limit exceeded");
    ++pos_;
    skip_ws();
    if (pos_ < s_.size() && s_[pos_] == '}') {
      ++pos_;
      out = Value(Value::Object{});
      return true;
    }
    // Members gather on a shared stack (see parse_array); a nested object
    // uses the stack above ours and leaves it as it found it.
    const size_t base = members_.size();
    while (true) {
      skip_ws();
      if (pos_ >= s_.size()) return set_error(pos_, "EOF while parsing an object");
      if (s_[pos_] != '"') return set_error(pos_, "key must be a string");
      std::string key;
      if (!parse_string(key)) return false;
      skip_ws();
      if (pos_ >= s_.size()) return set_error(pos_, "EOF while parsing an object");
      if (s_[pos_] != ':') return set_error(pos_, "expected `:`");
      ++pos_;
      skip_ws();
      Value item;
      if (!parse_value(item, depth)) return false;
      bool replaced = false;
      // Small objects are searched on each new member. Once 32 members are stored this search is
      // skipped, and merge_repeated_keys settles the repeats at the end; an object that closes
      // with exactly 32 was checked in full or holds a repeat only as an already replaced value.
      // Unless LastWins is chosen, repeated keys are all kept.
      if (opt_.duplicates == Duplicates::LastWins && members_.size() - base < kIndexFrom) {
        for (size_t i = base; i < members_.size(); ++i) {
          if (members_[i].key == key) {
            members_[i].value = std::move(item);
            replaced = true;
            break;
          }
        }
      }
      if (!replaced) members_.push_back({std::move(key), std::move(item)});
      skip_ws();
      if (pos_ >= s_.size()) return set_error(pos_, "EOF while parsing an object");
      if (s_[pos_] == ',') {
        ++pos_;
        skip_ws();
        if (pos_ < s_.size() && s_[pos_] == '}') return set_error(pos_, "trailing comma");
        continue;
      }
      if (s_[pos_] == '}') {
        ++pos_;
        Value::Object obj(
            std::make_move_iterator(members_.begin() + static_cast<std::ptrdiff_t>(base)),
            std::make_move_iterator(members_.end()));
        members_.resize(base);
        if (opt_.duplicates == Duplicates::LastWins && obj.size() > kIndexFrom)
          merge_repeated_keys(obj);
        out = Value(std::move(obj));
        return true;
      }
      return set_error(pos_, "expected `,` or `}`");
    }
  }

  // A large object is checked for repeated keys once, when it closes, by
  // sorting its keys: no reader can be made quadratic by many keys, and the
  // common object without repeats costs no hashing or allocation per key.
  // A repeated key keeps its first place and takes its last value.
  void merge_repeated_keys(Value::Object& obj) {
    // Sorts positions, not members. The stable sort keeps equal keys in document order, so the
    // first position of a group is the place to keep and the last one holds the value to take.
    order_.resize(obj.size());
    for (size_t i = 0; i < obj.size(); ++i) order_[i] = i;
    std::stable_sort(order_.begin(), order_.end(),
                     [&](size_t a, size_t b) { return obj[a].key < obj[b].key; });
    bool any = false;
    for (size_t i = 1; i < order_.size() && !any; ++i)
      any = obj[order_[i]].key == obj[order_[i - 1]].key;
    if (!any) return;
    std::vector<bool> drop(obj.size(), false);
    for (size_t i = 0; i < order_.size();) {
      size_t j = i + 1;
      while (j < order_.size() && obj[order_[j]].key == obj[order_[i]].key) ++j;
      if (j - i > 1) {
        // With a:1, b:2, a:3 the sorted positions are 0, 2, 1: member 0 takes the 3, member 2 is
        // dropped, and a:3, b:2 remain.
        obj[order_[i]].value = std::move(obj[order_[j - 1]].value);
        for (size_t k = i + 1; k < j; ++k) drop[order_[k]] = true;
      }
      i = j;
    }
    size_t w = 0;
    for (size_t r = 0; r < obj.size(); ++r) {
      if (drop[r]) continue;
      if (w != r) obj[w] = std::move(obj[r]);
      ++w;
    }
    obj.resize(w);
  }

  static constexpr size_t kIndexFrom = 32;
  std::vector<size_t> order_;
  // The stacks live on per thread so that reading many small documents in
  // a row (yt-dlp prints one per line) does not regrow them every time.
  static std::vector<Member>& member_stack() {
    thread_local std::vector<Member> stack;
    return stack;
  }
  static std::vector<Value>& item_stack() {
    thread_local std::vector<Value> stack;
    return stack;
  }
  std::vector<Member>& members_ = member_stack();
  std::vector<Value>& items_ = item_stack();

  std::string_view s_;
  ParseOptions opt_;
  size_t pos_ = 0;
  std::string err_;
};

}  // namespace

Result<Value> parse(std::string_view text, ParseOptions options) {
  return Parser(text, options).run();
}

// ---------------------------------------------------------------------------
// Writer

namespace {

// Lays out shortest digits the way the reader's own number printer does:
// plain decimals for exponents -5 < k <= 16, else scientific with "e".
std::string layout_shortest(std::string_view sci) {
  // sci is std::to_chars scientific output, e.g. "-1.2345e+02".
  std::string out;
  if (!sci.empty() && sci[0] == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  size_t epos = sci.find('e');
  std::string_view mant = sci.substr(0, epos);
  int exp10 = 0;
  // from_chars accepts no plus sign, so it is stepped over.
  std::from_chars(sci.data() + epos + 1 + (sci[epos + 1] == '+' ? 1 : 0), sci.data() + sci.size(),
                  exp10);
  std::string digits;
  for (char c : mant)
    if (c != '.') digits += c;
  int length = static_cast<int>(digits.size());
  // value = digits * 10^k
  int k = exp10 - (length - 1);
  // `kk` is where the decimal point falls, counted in digits from the left. For -1.2345e+02 the
  // digits are 12345, so k = 2 - 4 = -2 and kk = 3, which gives -123.45.
  int kk = length + k;
  // Whole numbers get a `.0` so that they read back as floats, not as integers. 1e15 has kk = 16
  // and is written out in full; 1e16 has kk = 17 and goes to the scientific form.
  if (0 <= k && kk <= 16) {
    out += digits;
    out.append(static_cast<size_t>(k), '0');
    out += ".0";
  } else if (0 < kk && kk <= 16) {
    out += digits.substr(0, static_cast<size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<size_t>(kk));
  } else if (-5 < kk && kk <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-kk), '0');
    out += digits;
  } else if (length == 1) {
    out += digits;
    out += 'e';
    out += std::to_string(kk - 1);
  } else {
    out += digits[0];
    out += '.';
    out += digits.substr(1);
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

template <class F>
std::string format_floating(F v) {
  // Minus zero compares equal to zero, so the sign is read from its bit.
  if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
  char buf[64];
  // Without a precision, to_chars writes the shortest digits that read back as the same F. This is
  // why a float is not widened first: 0.1f stays 0.1, while as a double it would print
  // 0.10000000149011612.
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  return layout_shortest(std::string_view(buf, static_cast<size_t>(r.ptr - buf)));
}

}  // namespace

// JSON has no form for NaN or infinity, so they become null and do not read back as numbers.
std::string format_double(double v) {
  if (!std::isfinite(v)) return "null";
  return format_floating(v);
}

std::string format_float(float v) {
  if (!std::isfinite(v)) return "null";
  return format_floating(v);
}

namespace {

// Whether none of the eight bytes at `p` needs a look of its own: each is
// printable ASCII other than '"' and '\\'. (Exact tests on whole words:
// a byte below 0x20, a zero byte after the XOR with '"' or '\\', or a high
// bit.) Long texts, a queue's thousands of links and titles, mostly pass.
bool plain_block(const char* p) {
  constexpr uint64_t ones = 0x0101010101010101ull;
  constexpr uint64_t highs = 0x8080808080808080ull;
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  // The subtraction can borrow into the next byte and mark it wrongly, but only when a less
  // significant byte already matched, so the yes or no for the whole block stays right.
  const uint64_t control = (v - ones * 0x20) & ~v;
  const uint64_t q = v ^ (ones * '"');
  const uint64_t quote = (q - ones) & ~q;
  const uint64_t b = v ^ (ones * '\\');
  const uint64_t backslash = (b - ones) & ~b;
  return ((control | quote | backslash | v) & highs) == 0;
}

}  // namespace

namespace {

#if defined(__SSE2__)
// Whether none of the sixteen bytes at `p` needs a look of its own; a signed
// compare below 0x20 finds the control bytes and the high-bit ones together.
bool plain_block16(const char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i look = _mm_or_si128(
      _mm_cmplt_epi8(v, _mm_set1_epi8(0x20)),
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))));
  return _mm_movemask_epi8(look) == 0;
}
#endif

bool plain_byte(unsigned char c) {
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
}

}  // namespace

size_t plain_prefix(std::string_view s) {
  const char* p = s.data();
  const size_t n = s.size();
  size_t i = 0;
  // Whole blocks first; the last, partial one is read as the block that ends
  // with the text (overlapping the one before), so a short text costs one or
  // two reads, not a byte at a time. Only where a block fails is the exact
  // place looked for byte by byte.
#if defined(__SSE2__)
  if (n >= 16) {
    while (i + 16 <= n && plain_block16(p + i)) i += 16;
    // The first test tells a loop that ran out of whole blocks from one that met a byte to look
    // at. For n = 20 the loop ends at i = 16, and the block from 4 to 19 covers the last four
    // bytes.
    if (i + 16 > n && (i == n || plain_block16(p + n - 16))) return n;
  }
#endif
  if (n - i >= 8) {
    while (i + 8 <= n && plain_block(p + i)) i += 8;
    if (i + 8 > n && (i == n || plain_block(p + n - 8))) return n;
  }
  while (i < n && plain_byte(static_cast<unsigned char>(p[i]))) ++i;
  return i;
}

void append_escaped(std::string& out, std::string_view s) {
  static const char hex[] = "0123456789abcdef";
  const size_t plain = plain_prefix(s);
  if (plain == s.size()) {
    out += '"';
    out.append(s);
    out += '"';
    return;
  }
  out += '"';
  out.append(s.substr(0, plain));
  // Everything before `run` is already in `out`; from there to `i` is pending text that needs no
  // change and is copied in one piece at the next escape or at the end.
  size_t run = plain;
  for (size_t i = plain; i < s.size(); ++i) {
    while (i + 8 <= s.size() && plain_block(s.data() + i)) i += 8;
    if (i >= s.size()) break;
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      // Text that is not UTF-8 (a path's raw bytes, say) is repaired here, so
      // the writer never produces a document that the reader would refuse.
      size_t next = i;
      bool well_formed = true;
      text::decode_utf8(s, next, &well_formed);
      if (!well_formed) {
        out.append(s.substr(run, i - run));
        out += "\xEF\xBF\xBD";
        run = next;
      }
      // The loop's own step adds back the one taken off here. This relies on decode_utf8 moving
      // `next` on by at least one byte.
      i = next - 1;
      continue;
    }
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // The remaining control bytes are all below 0x20, so two zeros are fixed and the byte
        // supplies the last two digits: 0x1F ends in 1f.
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 0xF];
    }
  }
  out.append(s.substr(run));
  out += '"';
}

void Writer::newline_indent() {
  out_ += '\n';
  out_.append(stack_.size() * 2, ' ');
}

// Must run before each value or opening bracket. A value after a key takes no comma, as key has
// already placed it; at the top level there is nothing to separate.
void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (stack_.empty()) return;
  // An array element.
  if (stack_.back().any) out_ += ',';
  stack_.back().any = true;
  if (pretty_) newline_indent();
}

void Writer::open(char c) {
  before_value();
  out_ += c;
  stack_.push_back({});
}

// Needs an open level. An empty container closes on the same line, as `[]`, even when pretty; the
// level is popped first so that the bracket is indented like the line that opened it.
void Writer::close(char c) {
  bool any = stack_.back().any;
  stack_.pop_back();
  if (pretty_ && any) newline_indent();
  out_ += c;
}

// Only valid directly inside an open object. The flag it sets makes the next before_value pass
// without a comma or line break.
void Writer::key(std::string_view k) {
  if (stack_.back().any) out_ += ',';
  stack_.back().any = true;
  if (pretty_) newline_indent();
  append_escaped(out_, k);
  out_ += pretty_ ? ": " : ":";
  after_key_ = true;
}

void Writer::begin_object() {
  open('{');
}
void Writer::end_object() {
  close('}');
}
void Writer::begin_array() {
  open('[');
}
void Writer::end_array() {
  close(']');
}

void Writer::null() {
  before_value();
  out_ += "null";
}

void Writer::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
}

void Writer::int64(int64_t v) {
  before_value();
  // The longest values, -9223372036854775808 here and 18446744073709551615 in uint64, take 20
  // characters.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void Writer::uint64(uint64_t v) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void Writer::f64(double v) {
  before_value();
  out_ += format_double(v);
}

void Writer::f32(float v) {
  before_value();
  out_ += format_float(v);
}

void Writer::string(std::string_view s) {
  before_value();
  append_escaped(out_, s);
}

// Recurses once per nesting level, so the depth of the value decides how much call stack is used.
// It goes through the same calls as output built by hand, so a value can also be written inside a
// document that is already open.
void Writer::value(const Value& v) {
  switch (v.type()) {
    case Value::Type::Null:
      null();
      break;
    case Value::Type::Bool:
      boolean(v.as_bool());
      break;
    case Value::Type::Int:
      int64(v.as_int());
      break;
    case Value::Type::UInt:
      uint64(v.as_uint());
      break;
    case Value::Type::Float:
      f64(v.as_float());
      break;
    case Value::Type::String:
      string(v.as_string());
      break;
    case Value::Type::Array:
      begin_array();
      for (const auto& item : v.as_array()) value(item);
      end_array();
      break;
    case Value::Type::Object:
      begin_object();
      for (const auto& m : v.as_object()) {
        key(m.key);
        value(m.value);
      }
      end_object();
      break;
  }
}

std::string write(const Value& v, bool pretty) {
  Writer w(pretty);
  w.value(v);
  return w.take();
}

std::string describe_unexpected(const Value& v) {
  switch (v.type()) {
    case Value::Type::Null:
      return "null";
    case Value::Type::Bool:
      return std::string("boolean `") + (v.as_bool() ? "true" : "false") + "`";
    case Value::Type::Int:
      return "integer `" + std::to_string(v.as_int()) + "`";
    case Value::Type::UInt:
      return "integer `" + std::to_string(v.as_uint()) + "`";
    case Value::Type::Float: {
      double d = v.as_float();
      std::string t;
      if (std::isnan(d))
        t = "NaN";
      else if (std::isinf(d))
        t = d < 0 ? "-inf" : "inf";
      else
        t = format_double(d);
      return "floating point `" + t + "`";
    }
    case Value::Type::String: {
      std::string out = "string ";
      // Escaping keeps line breaks and quotes in the string from breaking up the message.
      append_escaped(out, v.as_string());
      return out;
    }
    case Value::Type::Array:
      return "sequence";
    case Value::Type::Object:
      return "map";
  }
  // Every case above returns, so this line serves a type outside the ones listed.
  return "value";
}

}  // namespace halvexa::json
