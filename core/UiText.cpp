/*
 * Fetches UI texts by key and fills their placeholders. The overloads without a table ask the core
 * runtime for the default table on each call, then end in LoadUiTextBstr, where the BSTR's
 * ownership is settled. Errors travel upward as exceptions, which LoadUiTextOrEmpty turns into an
 * empty text. Filling is done by LoadUiTextWithArgs for "$n" marks and by FormatTextChecked for
 * "%s" marks.
 */
#include "core/UiText.h"

#include <cstdarg>
#include <string>

#include "platform/base/codepage.h"

IUiTextTablePtr GetUiTextService(const _bstr_t& tableName) {
  GetCorePtr core;
  if (!core) throw zq::ComErrEx(E_POINTER);
  IUiTextProviderPtr provider;
  ThrowIfFailed(core->GetUiTextProvider(&provider));
  if (!provider) throw zq::ComErrEx(E_POINTER);
  IUiTextTablePtr table;
  ThrowIfFailed(provider->GetTextTable(tableName, &table));
  return table;
}

_bstr_t LoadUiTextBstr(const IUiTextTablePtr& table, const _bstr_t& key) {
  if (!table) throw zq::ComErrEx(E_POINTER);
  BSTR text = nullptr;
  HRESULT hr = table->GetText(key, &text);
  if (FAILED(hr)) {
    // A failing table may still have set the BSTR, so it is freed before raising; null is
    // accepted.
    SysFreeString(text);
    throw zq::ComErrEx(hr);
  }
  // false hands the BSTR over without a copy, so the _bstr_t frees it.
  return _bstr_t(text, false);
}

CString LoadUiText(const IUiTextTablePtr& table, const _bstr_t& key) {
  _bstr_t text = LoadUiTextBstr(table, key);
  const wchar_t* p = text;
  return p ? CString(p, static_cast<int>(text.length())) : CString();
}

CString LoadUiText(const _bstr_t& key) { return LoadUiText(GetUiTextService(_bstr_t(L"")), key); }

_bstr_t LoadUiTextBstr(const _bstr_t& key) { return LoadUiTextBstr(GetUiTextService(_bstr_t(L"")), key); }

CString LoadUiTextString(const _bstr_t& key) { return LoadUiText(key); }

CString LoadUiTextOrEmpty(const _bstr_t& key) {
  try {
    return LoadUiText(key);
  } catch (const _com_error&) {
    return CString();
  }
}

CString LoadUiTextWithArgs(const _bstr_t& key, int count, ...) {
  CString text = LoadUiText(key);
  if (count <= 0) return text;
  // The text stays wide: only the narrow arguments are decoded, so characters that code page 936
  // lacks survive. "$" and digits never occur inside a 936 character, so the places found are the
  // same as in the narrow form.
  std::wstring wide = text.str();
  va_list ap;
  va_start(ap, count);
  size_t from = 0;
  for (int n = 1; n <= count; ++n) {
    const char* arg = va_arg(ap, const char*);
    std::wstring marker = L"$" + std::to_wstring(n);
    size_t at = wide.find(marker, from);
    if (at == std::wstring::npos) break;
    std::wstring value = arg ? qx::MultiByteToWide(936, arg) : std::wstring();
    wide.replace(at, marker.size(), value);
    // Skipping the inserted value keeps marks inside it from being replaced: "$1-$2" with "a$2"
    // and "b" gives "a$2-b".
    from = at + value.size();
  }
  va_end(ap);
  return CString(wide);
}

CString FormatTextChecked(const CString& format, std::initializer_list<CString> args) {
  CString out;
  auto next = args.begin();
  const int n = format.GetLength();
  for (int i = 0; i < n; ++i) {
    const wchar_t c = format[i];
    if (c != L'%' || i + 1 >= n) {
      out += c;
      continue;
    }
    if (format[i + 1] == L'%') {
      out += L'%';
      ++i;
      continue;
    }
    int len = 0;
    if (format[i + 1] == L's' || format[i + 1] == L'S') len = 2;
    else if (i + 2 < n && format[i + 1] == L'l' && format[i + 2] == L's') len = 3;
    // When nothing fits, just the "%" is copied and the next characters follow as ordinary text:
    // "%d %s" with "x" gives "%d x".
    if (len && next != args.end()) {
      out += *next++;
      i += len - 1;
    } else {
      out += c;
    }
  }
  return out;
}
