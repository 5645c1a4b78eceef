#pragma once
// Binding records to JSON.
//
// A record declares its fields once, in declared order, through a
// `RecordInfo<T>` specialisation; the reader and the writer below use that
// table for both the object form and the array form:
//
//   template <> struct json::RecordInfo<AudioTrack> {
//     static constexpr std::string_view name = "AudioTrack";
//     static constexpr auto fields = std::make_tuple(
//         json::required("code", &AudioTrack::code),
//         json::required("name", &AudioTrack::name));
//   };
//
// Closed sets of names declare `EnumInfo<E>` with `names` in value order.

#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"

namespace halvexa::json {

template <class T>
struct RecordInfo;  // specialised per record
template <class E>
struct EnumInfo;  // specialised per enum: static constexpr std::array<std::string_view, N> names

enum class Presence {
  Required,  // a missing key is an error
  Optional,  // std::optional member: missing or null is absent
  Defaulted  // a missing key keeps the record's default; may be left off the end of the array form
};

template <class R, class M>
struct Field {
  std::string_view key;
  M R::*member;
  Presence presence;
  // For a defaulted field whose missing key reads as something other than the
  // record's default: the value a missing key gives. Null keeps the default.
  M (*absent)() = nullptr;
};

template <class R, class M>
constexpr Field<R, M> required(std::string_view key, M R::*member) {
  return {key, member, Presence::Required};
}
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class R, class M>
constexpr Field<R, M> optional(std::string_view key, M R::*member) {
  static_assert(is_optional<M>::value, "an optional field needs a std::optional member");
  return {key, member, Presence::Optional};
}
template <class R, class M>
constexpr Field<R, M> defaulted(std::string_view key, M R::*member) {
  return {key, member, Presence::Defaulted};
}
// A defaulted field whose missing key reads as `absent()` rather than the
// record's default, e.g. a flag that defaults to true for new records but
// reads as false when an older file lacks it:
//   json::defaulted("embedChapters", &AppSettings::embedChapters, [] { return false; })
// On a std::optional member the same form gives an optional with a default:
// a missing key takes absent(), while null still reads as absent.
template <class R, class M, class F, class = std::enable_if_t<std::is_convertible_v<F, M (*)()>>>
constexpr Field<R, M> defaulted(std::string_view key, M R::*member, F absent) {
  return {key, member, Presence::Defaulted, static_cast<M (*)()>(absent)};
}

template <class T, class = void>
struct is_record : std::false_type {};
template <class T>
struct is_record<T, std::void_t<decltype(RecordInfo<T>::fields)>> : std::true_type {};
template <class T, class = void>
struct is_enum_info : std::false_type {};
template <class T>
struct is_enum_info<T, std::void_t<decltype(EnumInfo<T>::names)>> : std::true_type {};

inline std::string invalid_type(const Value& v, std::string_view expected) {
  std::string out = "invalid type: ";
  out += describe_unexpected(v);
  out += ", expected ";
  out += expected;
  return out;
}

inline std::string invalid_value(const Value& v, std::string_view expected) {
  std::string out = "invalid value: ";
  out += describe_unexpected(v);
  out += ", expected ";
  out += expected;
  return out;
}

std::string unknown_variant(std::string_view given, const std::string_view* names, size_t count);

// ---------------------------------------------------------------------------
// Value codecs: read(value, out, err) -> bool, write(writer, value), expected().

template <class T, class = void>
struct Codec;

template <>
struct Codec<std::string> {
  static constexpr std::string_view expected() { return "a string"; }
  static bool read(const Value& v, std::string& out, std::string& err) {
    if (!v.is_string()) {
      err = invalid_type(v, expected());
      return false;
    }
    out = v.as_string();
    return true;
  }
  static void write(Writer& w, const std::string& s) { w.string(s); }
};

template <>
struct Codec<bool> {
  static constexpr std::string_view expected() { return "a boolean"; }
  static bool read(const Value& v, bool& out, std::string& err) {
    if (!v.is_bool()) {
      err = invalid_type(v, expected());
      return false;
    }
    out = v.as_bool();
    return true;
  }
  static void write(Writer& w, bool b) { w.boolean(b); }
};

template <class I>
constexpr std::string_view integer_name() {
  if constexpr (std::is_same_v<I, uint8_t>) return "u8";
  if constexpr (std::is_same_v<I, uint16_t>) return "u16";
  if constexpr (std::is_same_v<I, uint32_t>) return "u32";
  if constexpr (std::is_same_v<I, uint64_t>) return "u64";
  if constexpr (std::is_same_v<I, int8_t>) return "i8";
  if constexpr (std::is_same_v<I, int16_t>) return "i16";
  if constexpr (std::is_same_v<I, int32_t>) return "i32";
  if constexpr (std::is_same_v<I, int64_t>) return "i64";
  return "integer";
}

template <class I>
struct Codec<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>>> {
  static constexpr std::string_view expected() { return integer_name<I>(); }
  static bool read(const Value& v, I& out, std::string& err) {
    if (v.type() == Value::Type::UInt) {
      uint64_t u = v.as_uint();
      if (u > static_cast<uint64_t>(std::numeric_limits<I>::max())) {
        err = invalid_value(v, expected());
        return false;
      }
      out = static_cast<I>(u);
      return true;
    }
    if (v.type() == Value::Type::Int) {
      int64_t i = v.as_int();
      if constexpr (std::is_unsigned_v<I>) {
        err = invalid_value(v, expected());
        return false;
      } else {
        if (i < static_cast<int64_t>(std::numeric_limits<I>::min())) {
          err = invalid_value(v, expected());
          return false;
        }
        out = static_cast<I>(i);
        return true;
      }
    }
    err = invalid_type(v, expected());
    return false;
  }
  static void write(Writer& w, I v) {
    if constexpr (std::is_unsigned_v<I>)
      w.uint64(v);
    else
      w.int64(v);
  }
};

template <>
struct Codec<double> {
  static constexpr std::string_view expected() { return "f64"; }
  static bool read(const Value& v, double& out, std::string& err) {
    if (!v.is_number()) {
      err = invalid_type(v, expected());
      return false;
    }
    out = v.as_number();
    return true;
  }
  static void write(Writer& w, double d) { w.f64(d); }
};

template <>
struct Codec<float> {
  static constexpr std::string_view expected() { return "f32"; }
  static bool read(const Value& v, float& out, std::string& err) {
    if (!v.is_number()) {
      err = invalid_type(v, expected());
      return false;
    }
    // Beyond the 32-bit range the value becomes an infinity (the IEEE rule),
    // spelled out because a narrowing cast of an out-of-range double is undefined.
    double d = v.as_number();
    // Half a unit in the last place above the largest float: from here on,
    // rounding to nearest gives infinity.
    constexpr double kOverflow = double(std::numeric_limits<float>::max()) + 0x1p103;
    if (d >= kOverflow)
      out = std::numeric_limits<float>::infinity();
    else if (d <= -kOverflow)
      out = -std::numeric_limits<float>::infinity();
    else
      out = static_cast<float>(d);
    return true;
  }
  static void write(Writer& w, float f) { w.f32(f); }
};

template <>
struct Codec<Value> {
  static constexpr std::string_view expected() { return "any valid JSON value"; }
  static bool read(const Value& v, Value& out, std::string&) {
    out = v;
    return true;
  }
  static void write(Writer& w, const Value& v) { w.value(v); }
};

template <class T>
struct Codec<std::optional<T>> {
  static constexpr std::string_view expected() { return Codec<T>::expected(); }
  static bool read(const Value& v, std::optional<T>& out, std::string& err) {
    if (v.is_null()) {
      out.reset();
      return true;
    }
    T inner{};
    if (!Codec<T>::read(v, inner, err)) return false;
    out = std::move(inner);
    return true;
  }
  static void write(Writer& w, const std::optional<T>& o) {
    if (o)
      Codec<T>::write(w, *o);
    else
      w.null();
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static constexpr std::string_view expected() { return "a sequence"; }
  static bool read(const Value& v, std::vector<T>& out, std::string& err) {
    if (!v.is_array()) {
      err = invalid_type(v, expected());
      return false;
    }
    const auto& arr = v.as_array();
    out.clear();
    out.reserve(arr.size());
    for (const auto& item : arr) {
      T t{};
      if (!Codec<T>::read(item, t, err)) return false;
      out.push_back(std::move(t));
    }
    return true;
  }
  static void write(Writer& w, const std::vector<T>& list) {
    w.begin_array();
    for (const auto& item : list) Codec<T>::write(w, item);
    w.end_array();
  }
};

template <class E>
struct Codec<E, std::enable_if_t<std::is_enum_v<E> && is_enum_info<E>::value>> {
  static std::string expected() {
    return std::string("enum ") + std::string(EnumInfo<E>::type_name);
  }
  static bool read(const Value& v, E& out, std::string& err) {
    const auto& names = EnumInfo<E>::names;
    if (!v.is_string()) {
      err = invalid_type(v, expected());
      return false;
    }
    for (size_t i = 0; i < names.size(); ++i) {
      if (names[i] == v.as_string()) {
        out = static_cast<E>(i);
        return true;
      }
    }
    err = unknown_variant(v.as_string(), names.data(), names.size());
    return false;
  }
  static void write(Writer& w, E e) { w.string(EnumInfo<E>::names[static_cast<size_t>(e)]); }
};

template <class E>
std::string_view enum_name(E e) {
  return EnumInfo<E>::names[static_cast<size_t>(e)];
}

// ---------------------------------------------------------------------------
// Records

template <class R>
struct Codec<R, std::enable_if_t<is_record<R>::value>> {
  static constexpr size_t field_count = std::tuple_size_v<decltype(RecordInfo<R>::fields)>;

  static std::string expected() {
    return std::string("struct ") + std::string(RecordInfo<R>::name);
  }

  static bool read(const Value& v, R& out, std::string& err) {
    if (v.is_object()) return read_object(v.as_object(), out, err);
    if (v.is_array()) return read_array(v.as_array(), out, err);
    err = invalid_type(v, expected());
    return false;
  }

  static void write(Writer& w, const R& r) {
    w.begin_object();
    std::apply(
        [&](const auto&... f) {
          (
              [&] {
                w.key(f.key);
                using M = std::remove_cv_t<std::remove_reference_t<decltype(r.*(f.member))>>;
                Codec<M>::write(w, r.*(f.member));
              }(),
              ...);
        },
        RecordInfo<R>::fields);
    w.end_object();
  }

 private:
  // Calls fn(field) for the field at `index` (which must be < field_count).
  template <class Fn>
  static void with_field(size_t index, Fn&& fn) {
    std::apply(
        [&](const auto&... f) {
          size_t i = 0;
          ((i++ == index ? (fn(f), 0) : 0), ...);
        },
        RecordInfo<R>::fields);
  }

  static bool read_field(size_t index, const Value& v, R& out, std::string& err) {
    bool ok = false;
    with_field(index, [&](const auto& f) {
      using M = std::remove_reference_t<decltype(out.*(f.member))>;
      ok = Codec<M>::read(v, out.*(f.member), err);
    });
    return ok;
  }

  // A defaulted field that was not given takes its absent value, if it has one.
  static void fill_absent(size_t index, R& out) {
    with_field(index, [&](const auto& f) {
      if (f.absent) out.*(f.member) = f.absent();
    });
  }

  static size_t field_index(std::string_view key) {
    size_t found = field_count;
    size_t i = 0;
    std::apply(
        [&](const auto&... f) {
          ((found == field_count&& f.key == key ? found = i : 0, ++i), ...);
        },
        RecordInfo<R>::fields);
    return found;
  }

  static Presence presence(size_t index) {
    Presence p = Presence::Required;
    with_field(index, [&](const auto& f) { p = f.presence; });
    return p;
  }

  static std::string_view key_at(size_t index) {
    std::string_view k;
    with_field(index, [&](const auto& f) { k = f.key; });
    return k;
  }

  // Members are taken in document order, so the first bad value or repeated
  // key is the one reported; missing required keys are checked afterwards, in
  // declared order.
  static bool read_object(const Value::Object& obj, R& out, std::string& err) {
    std::array<bool, field_count> seen{};
    for (const auto& m : obj) {
      size_t idx = field_index(m.key);
      if (idx == field_count) continue;  // unknown keys are skipped
      if (seen[idx]) {
        err = "duplicate field `" + m.key + "`";
        return false;
      }
      seen[idx] = true;
      if (!read_field(idx, m.value, out, err)) return false;
    }
    for (size_t i = 0; i < field_count; ++i) {
      if (seen[i]) continue;
      switch (presence(i)) {
        case Presence::Required:
          err = "missing field `" + std::string(key_at(i)) + "`";
          return false;
        case Presence::Optional:
          break;
        case Presence::Defaulted:
          fill_absent(i, out);
          break;
      }
    }
    return true;
  }

  // The array form: the field values in declared order. Only defaulted fields
  // may be left off, and only at the end.
  static bool read_array(const Value::Array& arr, R& out, std::string& err) {
    for (size_t i = 0; i < field_count; ++i) {
      if (i < arr.size()) {
        if (!read_field(i, arr[i], out, err)) return false;
      } else if (presence(i) == Presence::Defaulted) {
        fill_absent(i, out);
      } else {
        err = "invalid length " + std::to_string(arr.size()) + ", expected " + expected() +
              " with " + std::to_string(field_count) + " elements";
        return false;
      }
    }
    if (arr.size() > field_count) {
      err = "invalid length " + std::to_string(arr.size()) + ", expected fewer elements in array";
      return false;
    }
    return true;
  }
};

// ---------------------------------------------------------------------------
// Entry points

// Reads a T from a parsed value (a command argument); the error is a Json
// AppError carrying the reader's message.
template <class T>
Result<T> from_value(const Value& v) {
  T out{};
  std::string err;
  if (!Codec<T>::read(v, out, err)) return AppError::json(std::move(err));
  return out;
}

// Reads a T from file text: a key repeated in the text is an error.
template <class T>
Result<T> from_text(std::string_view text) {
  auto parsed = parse(text, {Duplicates::Keep});
  if (!parsed) return std::move(parsed).error();
  return from_value<T>(*parsed);
}

template <class T>
void write_value(Writer& w, const T& v) {
  Codec<T>::write(w, v);
}

// Compact JSON text (command answers, event payloads, history.json).
template <class T>
std::string to_json(const T& v) {
  Writer w(false);
  Codec<T>::write(w, v);
  return w.take();
}

// Pretty JSON text (settings, schedules, watched playlists).
template <class T>
std::string to_json_pretty(const T& v) {
  Writer w(true);
  Codec<T>::write(w, v);
  return w.take();
}

// A record as a Value, for code that composes answers.
template <class T>
Value to_value(const T& v) {
  auto parsed = parse(to_json(v));
  return parsed ? std::move(parsed).value() : Value();
}

}  // namespace halvexa::json
