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
    SysFreeString(text);
    throw zq::ComErrEx(hr);
  }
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
  std::string narrow = qx::WideToMultiByte(936, text.str());
  va_list ap;
  va_start(ap, count);
  size_t from = 0;
  for (int n = 1; n <= count; ++n) {
    const char* arg = va_arg(ap, const char*);
    std::string marker = "$" + std::to_string(n);
    size_t at = narrow.find(marker, from);
    if (at == std::string::npos) break;
    std::string value = arg ? arg : "";
    narrow.replace(at, marker.size(), value);
    from = at + value.size();
  }
  va_end(ap);
  return CString(qx::MultiByteToWide(936, narrow));
}
