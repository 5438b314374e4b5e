/*
 * Turns a bench link into one workbench call: RunBenchLink checks the prefix, has the rest parsed
 * into a string map and passes on two of its members.
 */
#include "mainframe/BenchLink.h"

#include "core/ZorProtocolDispatcher.h"
#include "platform/json/json_spirit.h"

namespace {
constexpr wchar_t kBenchPrefix[] = L"bench://";
}  // namespace

bool ParseJsonStringMap(const wchar_t* text, JsonStringMap& map) {
  if (!text) return false;
  json_spirit::wmValue value;
  try {
    if (!json_spirit::read(text, value)) return false;
    if (value.type() != json_spirit::obj_type) return true;
    // Filled aside and swapped in at the end, so an exception halfway leaves the caller's map as
    // it was.
    JsonStringMap out;
    for (const auto& [key, member] : value.get_obj())
      out[key] = member.type() == json_spirit::str_type ? member.get_str() : std::wstring();
    map.swap(out);
    return true;
  } catch (...) {
    return false;
  }
}

bool IsBenchLink(const CString& link) { return link.Find(kBenchPrefix) == 0; }

bool RunBenchLink(const CString& link, const wchar_t* sourceId) {
  if (!IsBenchLink(link)) return false;
  JsonStringMap map;
  // The prefix is 8 characters long, so the JSON starts at index 8.
  const CString json = link.Mid(static_cast<int>(std::char_traits<wchar_t>::length(kBenchPrefix)));
  // The result is not needed: unreadable JSON leaves the map empty, and the call goes out with an
  // empty action and param.
  ParseJsonStringMap(json.GetString(), map);
  const std::wstring action = map.count(L"action") ? map[L"action"] : std::wstring();
  const std::wstring param = map.count(L"param") ? map[L"param"] : std::wstring();
  CallWorkbenchService(_bstr_t(sourceId ? sourceId : L""), _bstr_t(action.c_str()), _bstr_t(param.c_str()),
                       _bstr_t(L""));
  return true;
}
