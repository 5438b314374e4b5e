// The UI-text provider of the core runtime (IZqCore::GetUiTextProvider) and its text tables,
// loaded from the installation's "uitext/<table>.txt" files (format: texttable.h).
#pragma once
#include <optional>
#include <string>

#include "platform/com/oleauto.h"
#include "platform/com/unknwn.h"

struct IUiTextTable : IUnknown {
  // S_OK with the text; S_FALSE with a null (empty) text when the table has no such key;
  // E_INVALIDARG for a null key.
  virtual HRESULT GetText(LPCOLESTR key, BSTR* text) = 0;
};
QX_DEFINE_IID(IUiTextTable, "AB0509AB-4F85-4CD2-B4D3-67370B38AA06");

struct IUiTextProvider : IUnknown {
  // A null or empty name is the default table, which always opens (empty when its file is missing).
  // Another name opens "uitext/<name>.txt": E_INVALIDARG for a name that is no plain file name,
  // HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) when the file is missing.
  virtual HRESULT GetTextTable(LPCOLESTR name, IUiTextTable** table) = 0;
};
QX_DEFINE_IID(IUiTextProvider, "36B0A448-4D9F-4FFB-B9EB-D382C5F666DA");

namespace qx::services {
// Plugs this provider into the core runtime (done when the platform loads; tests that replaced the
// provider call it to put it back).
void InstallUiTextProvider();
// Tests: a text that wins over the table's own (std::nullopt hides the key), per table name.
void SetUiTextOverride(const std::wstring& table, const std::wstring& key, std::optional<std::wstring> text);
void ClearUiTextOverrides();
}  // namespace qx::services
