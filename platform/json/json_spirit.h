// JSON values over wide text with key-ordered objects, in the json_spirit style the layer is written
// against. Parsing is done by nlohmann-json; writing is our own so that wide text (including
// characters that are not valid Unicode scalars) is escaped without a detour through UTF-8.
#pragma once
#include <concepts>
#include <cstdint>
#include <map>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace json_spirit {

enum Value_type { obj_type, array_type, str_type, bool_type, int_type, real_type, null_type };

class wmValue;
// std::map so that members always come out in ascending key order.
using wmObject = std::map<std::wstring, wmValue>;
using wmArray = std::vector<wmValue>;
using wmPair = wmObject::value_type;

class wmValue {
 public:
  wmValue() = default;
  // Out of line: inlined copies of the recursive variant draw false uninitialized warnings.
  wmValue(const wmValue&);
  wmValue(wmValue&&) noexcept;
  wmValue& operator=(const wmValue&);
  wmValue& operator=(wmValue&&) noexcept;
  ~wmValue();
  wmValue(const wchar_t* s) : v_(std::wstring(s ? s : L"")) {}
  wmValue(const std::wstring& s) : v_(s) {}
  wmValue(std::wstring&& s) : v_(std::move(s)) {}
  wmValue(const wmObject& o) : v_(o) {}
  wmValue(wmObject&& o) : v_(std::move(o)) {}
  wmValue(const wmArray& a) : v_(a) {}
  wmValue(wmArray&& a) : v_(std::move(a)) {}
  wmValue(bool b) : v_(b) {}
  wmValue(double d) : v_(d) {}
  wmValue(float d) : v_(static_cast<double>(d)) {}
  // Every integer type (int, LONG, DWORD, int64_t, ...) is an int value; unsigned 64-bit values
  // are kept as such so the full range survives.
  template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char> && !std::same_as<T, wchar_t>)
  wmValue(T i)
      : v_(static_cast<std::conditional_t<std::is_unsigned_v<T> && (sizeof(T) > 4), std::uint64_t, std::int64_t>>(i)) {}
  // A narrow literal would otherwise silently become a bool.
  wmValue(const char*) = delete;
  wmValue(std::nullptr_t) = delete;

  Value_type type() const;
  bool is_null() const { return type() == null_type; }
  // True for an int value held as unsigned 64-bit (built from one, or read above INT64_MAX).
  bool is_uint64() const { return std::holds_alternative<std::uint64_t>(v_); }

  // Each getter throws std::runtime_error when the value is of another type. The integer getters
  // also throw when the value does not fit the asked type (rather than wrapping it).
  const std::wstring& get_str() const;
  const wmObject& get_obj() const;
  wmObject& get_obj();
  const wmArray& get_array() const;
  wmArray& get_array();
  bool get_bool() const;
  int get_int() const;
  std::int64_t get_int64() const;
  std::uint64_t get_uint64() const;
  double get_real() const;  // an int value is converted

  // Same type and same content; int values compare by number whether signed or unsigned.
  bool operator==(const wmValue& other) const;

 private:
  struct Null {
    bool operator==(const Null&) const = default;
  };
  void check_type(Value_type wanted) const;

  std::variant<Null, wmObject, wmArray, std::wstring, bool, std::int64_t, std::uint64_t, double> v_;
};

// Reads one JSON value that makes up the whole text (white space around it allowed); the text ends
// at its first NUL, as the C strings it usually comes from do. False, with value unchanged, for
// malformed text, numbers beyond the range of a double, and nesting deeper than kMaxDepth. Units
// that are no character (lone surrogates, values above U+10FFFF) read as U+FFFD, as written.
constexpr int kMaxDepth = 512;
bool read(const std::wstring& text, wmValue& value);
// For C strings, BSTRs and CStrings; a null text reads as nothing (false).
bool read(const wchar_t* text, wmValue& value);

// Compact form: no white space, "{}" for an empty object. Non-ASCII characters are written as
// \uXXXX escapes (UTF-16 surrogate pairs above U+FFFF), so the text is plain ASCII and survives any
// code-page conversion on its way; a lone surrogate is written as U+FFFD. A real that is not finite
// is written as null.
std::wstring write(const wmValue& value);
// Readable form: one member or element per line, four spaces per level, "name" : value.
std::wstring write_formatted(const wmValue& value);

}  // namespace json_spirit
