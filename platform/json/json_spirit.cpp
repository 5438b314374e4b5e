/*
 * Converts between JSON text and wmValue trees. read cuts the wide text at its first NUL, turns it
 * into UTF-8 and lets nlohmann's SAX parser drive a Builder, which keeps the open containers on
 * its own stack and gives up the root only once the text is complete. Both writers go through one
 * recursive WriteValue and differ only in white space. The wmValue getters check the stored type
 * before touching the variant, and signed and unsigned integers count as one type.
 */
#include "platform/json/json_spirit.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "platform/base/codepage.h"

namespace json_spirit {

namespace {

const char* TypeName(Value_type t) {
  switch (t) {
    case obj_type: return "object";
    case array_type: return "array";
    case str_type: return "string";
    case bool_type: return "boolean";
    case int_type: return "integer";
    case real_type: return "real";
    case null_type: return "null";
  }
  return "unknown";
}

[[noreturn]] void ThrowRange(const char* wanted) {
  throw std::runtime_error(std::string("integer value out of range for ") + wanted);
}

// Builds the value from the parser's events without recursion, so deep input cannot exhaust the
// stack here; the depth limit protects the recursive writer, comparison and destruction.
class Builder {
 public:
  using json = nlohmann::json;

  // A handler's result tells the parser whether to go on: false stops it and makes sax_parse
  // return false, which is how a refusal in Open becomes a failed read.
  bool null() { return Put(wmValue()); }
  bool boolean(bool b) { return Put(wmValue(b)); }
  bool number_integer(json::number_integer_t i) { return Put(wmValue(static_cast<std::int64_t>(i))); }
  bool number_unsigned(json::number_unsigned_t u) {
    // The parser reports integers without a minus sign as unsigned. Those that fit are stored
    // signed, so 9223372036854775807 is held as int64 and 9223372036854775808 is the first one
    // held as uint64.
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return Put(wmValue(static_cast<std::int64_t>(u)));
    return Put(wmValue(static_cast<std::uint64_t>(u)));
  }
  bool number_float(json::number_float_t d, const json::string_t&) { return Put(wmValue(d)); }
  bool string(json::string_t& s) { return Put(wmValue(qx::Utf8ToWideStd(s))); }
  bool binary(json::binary_t&) { return false; }
  bool start_object(std::size_t) { return Open(wmValue(wmObject())); }
  bool key(json::string_t& k) {
    key_ = qx::Utf8ToWideStd(k);
    return true;
  }
  bool end_object() { return Close(); }
  bool start_array(std::size_t) { return Open(wmValue(wmArray())); }
  bool end_array() { return Close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  bool done() const { return have_root_ && stack_.empty(); }
  wmValue& root() { return root_; }

 private:
  struct Frame {
    wmValue value;
    std::wstring key;  // the member name this container goes under in its parent object
  };

  // Places a finished value: as the root when no container is open, otherwise into the innermost
  // one, under key_ for an object or at the end of an array.
  bool Put(wmValue&& v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      have_root_ = true;
      return true;
    }
    wmValue& top = stack_.back().value;
    if (top.type() == obj_type)
      top.get_obj()[key_] = std::move(v);  // a repeated name keeps the last value
    else
      top.get_array().push_back(std::move(v));
    return true;
  }
  bool Open(wmValue&& container) {
    // The stack size is the number of containers already open, so with kMaxDepth at 512 the 513th
    // nested one is refused.
    if (static_cast<int>(stack_.size()) >= kMaxDepth) return false;
    stack_.push_back(Frame{std::move(container), key_});
    return true;
  }
  // The frame leaves the stack before Put runs, so the container lands in its parent. key_ is
  // restored first because inner members have overwritten it: in {"a":{"b":1}} it holds b at the
  // inner close and must be a again.
  bool Close() {
    Frame f = std::move(stack_.back());
    stack_.pop_back();
    key_ = std::move(f.key);
    return Put(std::move(f.value));
  }

  std::vector<Frame> stack_;
  std::wstring key_;
  wmValue root_;
  bool have_root_ = false;
};

// Writes four digits, highest first, so 0x1f gives 001f. u must fit in 16 bits, as higher bits are
// masked away.
void AppendHex4(std::wstring& out, unsigned u) {
  static const wchar_t kHex[] = L"0123456789abcdef";
  out += L"\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(u >> shift) & 0xF];
}

void WriteString(const std::wstring& s, std::wstring& out) {
  out += L'"';
  for (std::size_t i = 0; i < s.size(); ++i) {
    const wchar_t wc = s[i];
    switch (wc) {
      case L'"': out += L"\\\""; continue;
      case L'\\': out += L"\\\\"; continue;
      case L'\b': out += L"\\b"; continue;
      case L'\f': out += L"\\f"; continue;
      case L'\n': out += L"\\n"; continue;
      case L'\r': out += L"\\r"; continue;
      case L'\t': out += L"\\t"; continue;
      default: break;
    }
    if (wc >= 0x20 && wc < 0x7F) {
      out += wc;
      continue;
    }
    // By the codec's rule: a pair held as two units is its character, anything else that is no
    // character is U+FFFD, so every reader takes the text back.
    const char32_t c = qx::NextWideChar(s.data(), s.size(), &i);
    --i;  // the loop steps past the last unit taken
    if (c < 0x10000) {
      AppendHex4(out, c);  // control characters, DEL, non-ASCII
    } else {
      // Splits the 20 bits above 0x10000 into a surrogate pair. For U+1F600 v is 0xF600: the top
      // ten bits 0x3D give d83d, the low ten 0x200 give de00.
      const std::uint32_t v = c - 0x10000;
      AppendHex4(out, 0xD800 + (v >> 10));
      AppendHex4(out, 0xDC00 + (v & 0x3FF));
    }
  }
  out += L'"';
}

void WriteReal(double d, std::wstring& out) {
  if (!std::isfinite(d)) {
    out += L"null";
    return;
  }
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d);  // shortest text that reads back exactly
  std::string s(buf, r.ptr);
  // to_chars gives 2 for 2.0, which would read back as an integer; 1e+30 is already a real by its
  // exponent.
  if (s.find_first_of(".e") == std::string::npos) s += ".0";  // stays a real when read back
  out.append(s.begin(), s.end());
}

void Newline(std::wstring& out, int level) {
  out += L'\n';
  out.append(static_cast<std::size_t>(level) * 4, L' ');
}

// level is the depth of the line the value starts on: children are indented at level + 1 and the
// closing bracket returns to level. The recursion goes one call deeper for each nested container.
void WriteValue(const wmValue& v, std::wstring& out, bool pretty, int level) {
  switch (v.type()) {
    case null_type: out += L"null"; return;
    case bool_type: out += v.get_bool() ? L"true" : L"false"; return;
    case int_type: {
      // Picks the getter that matches the storage, so neither range check can throw here.
      const std::string s = v.is_uint64() ? std::to_string(v.get_uint64()) : std::to_string(v.get_int64());
      out.append(s.begin(), s.end());
      return;
    }
    case real_type: WriteReal(v.get_real(), out); return;
    case str_type: WriteString(v.get_str(), out); return;
    case obj_type: {
      const wmObject& o = v.get_obj();
      out += L'{';
      bool first = true;
      for (const auto& [name, member] : o) {
        if (!first) out += L',';
        first = false;
        if (pretty) Newline(out, level + 1);
        WriteString(name, out);
        out += pretty ? L" : " : L":";
        WriteValue(member, out, pretty, level + 1);
      }
      if (pretty && !o.empty()) Newline(out, level);
      out += L'}';
      return;
    }
    case array_type: {
      const wmArray& a = v.get_array();
      out += L'[';
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (i) out += L',';
        if (pretty) Newline(out, level + 1);
        WriteValue(a[i], out, pretty, level + 1);
      }
      if (pretty && !a.empty()) Newline(out, level);
      out += L']';
      return;
    }
  }
}

}  // namespace

wmValue::wmValue(const wmValue&) = default;
wmValue::wmValue(wmValue&&) noexcept = default;
wmValue& wmValue::operator=(const wmValue&) = default;
wmValue& wmValue::operator=(wmValue&&) noexcept = default;
wmValue::~wmValue() = default;

Value_type wmValue::type() const {
  // The indexes follow the order of the alternatives in v_, so the two must change together; 5 and
  // 6 are the signed and unsigned integers.
  switch (v_.index()) {
    case 0: return null_type;
    case 1: return obj_type;
    case 2: return array_type;
    case 3: return str_type;
    case 4: return bool_type;
    case 5:
    case 6: return int_type;
    default: return real_type;
  }
}

// Getters call this before std::get so that a wrong type raises a std::runtime_error naming both
// types, such as "value type is integer not string", instead of std::bad_variant_access.
void wmValue::check_type(Value_type wanted) const {
  const Value_type t = type();
  if (t != wanted)
    throw std::runtime_error(std::string("value type is ") + TypeName(t) + " not " + TypeName(wanted));
}

const std::wstring& wmValue::get_str() const {
  check_type(str_type);
  return std::get<std::wstring>(v_);
}
const wmObject& wmValue::get_obj() const {
  check_type(obj_type);
  return std::get<wmObject>(v_);
}
wmObject& wmValue::get_obj() {
  check_type(obj_type);
  return std::get<wmObject>(v_);
}
const wmArray& wmValue::get_array() const {
  check_type(array_type);
  return std::get<wmArray>(v_);
}
wmArray& wmValue::get_array() {
  check_type(array_type);
  return std::get<wmArray>(v_);
}
bool wmValue::get_bool() const {
  check_type(bool_type);
  return std::get<bool>(v_);
}
std::int64_t wmValue::get_int64() const {
  check_type(int_type);
  if (is_uint64()) {
    const std::uint64_t u = std::get<std::uint64_t>(v_);
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) ThrowRange("int64");
    return static_cast<std::int64_t>(u);
  }
  return std::get<std::int64_t>(v_);
}
std::uint64_t wmValue::get_uint64() const {
  check_type(int_type);
  if (is_uint64()) return std::get<std::uint64_t>(v_);
  const std::int64_t i = std::get<std::int64_t>(v_);
  if (i < 0) ThrowRange("uint64");
  return static_cast<std::uint64_t>(i);
}
int wmValue::get_int() const {
  const std::int64_t i = get_int64();
  if (i < std::numeric_limits<int>::min() || i > std::numeric_limits<int>::max()) ThrowRange("int");
  return static_cast<int>(i);
}
double wmValue::get_real() const {
  if (type() == int_type)
    return is_uint64() ? static_cast<double>(std::get<std::uint64_t>(v_))
                       : static_cast<double>(std::get<std::int64_t>(v_));
  check_type(real_type);
  return std::get<double>(v_);
}

bool wmValue::operator==(const wmValue& other) const {
  const Value_type t = type();
  if (t != other.type()) return false;
  // The variant compares its index first, so int64 5 and uint64 5 would differ without this
  // branch.
  if (t == int_type) {
    if (is_uint64() == other.is_uint64()) return v_ == other.v_;
    // One signed, one unsigned: equal only when the signed one is not negative.
    const wmValue& s = is_uint64() ? other : *this;
    const wmValue& u = is_uint64() ? *this : other;
    const std::int64_t si = std::get<std::int64_t>(s.v_);
    // Without the sign test, -1 would convert to 18446744073709551615 and equal it.
    return si >= 0 && static_cast<std::uint64_t>(si) == std::get<std::uint64_t>(u.v_);
  }
  // Containers compare their elements with this same operator, so the integer rule holds at every
  // level.
  return v_ == other.v_;
}

bool read(const std::wstring& text, wmValue& value) {
  try {
    const std::string utf8 = qx::WideToUtf8Std(text.substr(0, text.find(L'\0')));
    Builder b;
    // The last two arguments demand that nothing but white space follows the value, and make
    // comments an error.
    if (!nlohmann::json::sax_parse(utf8, &b, nlohmann::json::input_format_t::json, true, false)) return false;
    if (!b.done()) return false;
    // The caller's value is touched only here, after a complete parse, so a failed read leaves it
    // as it was.
    value = std::move(b.root());
    return true;
  } catch (...) {
    return false;
  }
}

bool read(const wchar_t* text, wmValue& value) { return text && read(std::wstring(text), value); }

std::wstring write(const wmValue& value) {
  std::wstring out;
  WriteValue(value, out, false, 0);
  return out;
}

std::wstring write_formatted(const wmValue& value) {
  std::wstring out;
  WriteValue(value, out, true, 0);
  return out;
}

}  // namespace json_spirit
