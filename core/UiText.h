// UI texts by key from the core runtime's UI-text provider. Keys are dotted ("vz.shorttitle").
// A key the table lacks gives the empty text; a failing provider or table raises zq::ComErrEx.
#pragma once
#include <initializer_list>

#include "core/ComErr.h"
#include "core/CoreAccess.h"
#include "platform/base/cstring.h"
#include "platform/com/com.h"
#include "platform/services/uitext.h"

_COM_SMARTPTR_TYPEDEF(IUiTextProvider, __uuidof(IUiTextProvider));
_COM_SMARTPTR_TYPEDEF(IUiTextTable, __uuidof(IUiTextTable));

// The text table of that name ("" is the default table, the one the layer uses). A null core or a
// missing provider raises E_POINTER.
IUiTextTablePtr GetUiTextService(const _bstr_t& tableName = _bstr_t(L""));
// IUiTextTable::GetText; an empty table raises E_POINTER.
CString LoadUiText(const IUiTextTablePtr& table, const _bstr_t& key);
_bstr_t LoadUiTextBstr(const IUiTextTablePtr& table, const _bstr_t& key);
// The same on the default table.
CString LoadUiText(const _bstr_t& key);
_bstr_t LoadUiTextBstr(const _bstr_t& key);

// The text of the default table, or empty when the table gives none.
CString LoadUiTextString(const _bstr_t& key);
// The same, never raising: empty also when the provider or the table cannot be had (for window
// texts, where a missing text must not stop the window).
CString LoadUiTextOrEmpty(const _bstr_t& key);
// The text of the key with "$1" .. "$count" replaced in turn by the narrow (code page 936) string
// arguments (the text itself stays wide, so characters outside 936 are kept), each placeholder searched from the end of the previous replacement; the first one not
// found ends the replacing. Count 0 gives the text unchanged; a null argument counts as empty.
CString LoadUiTextWithArgs(const _bstr_t& key, int count, ...);

// A printf-style text (from the UI texts) filled with outside text: each "%s" (also "%ls", "%S")
// takes the next argument, "%%" is one "%"; a conversion without an argument, or of another
// kind, stays as written. Outside text never reaches a real formatter.
CString FormatTextChecked(const CString& format, std::initializer_list<CString> args);
