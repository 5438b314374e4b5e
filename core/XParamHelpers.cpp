/*
 * Creates IXParam trees and moves values in and out of them, either by key on a whole tree or node
 * by node. Most keyed getters and setters pass through GetXParamValueAs and PutXParamValue, which
 * raise E_POINTER for a null tree. The node side works through XParamNodeWriter, which creates its
 * node on first use, and XParamNodeReader, which walks existing nodes; without a node these do
 * nothing or answer false. The XParamWriteValue and XParamReadValue overloads choose the node call
 * for each C++ type, so the two sets have to stay in step.
 */
#include "core/XParamHelpers.h"

#include <cwchar>

#include "core/CoreAccess.h"

namespace {

void RequireTree(IXParam* tree) {
  if (!tree) throw zq::ComErrEx(E_POINTER);
}

// A missing key reads as 0, because an empty VARIANT converts to 0; callers cannot tell it from a
// stored 0.
LONG KeyedLong(IXParam* tree, const wchar_t* name) { return GetXParamValueAs(tree, name, VT_I4).lVal; }

void PutBstr(IXParam* tree, const wchar_t* name, const _bstr_t& value) {
  PutXParamValue(tree, name, _variant_t(value));
}
// The type is named explicitly so that the value is stored as VT_I4, the type KeyedLong asks for.
void PutLong(IXParam* tree, const wchar_t* name, LONG value) { PutXParamValue(tree, name, _variant_t(static_cast<int>(value), VT_I4)); }

// Gets the XML interface of any COM object or raises: E_POINTER for null, the query's own error,
// or E_NOINTERFACE when the query succeeds but yields nothing. The returned pointer owns the
// reference the query added.
IXmlElementPtr RequireElement(IUnknown* element) {
  if (!element) throw zq::ComErrEx(E_POINTER);
  IXmlElementPtr el;
  HRESULT hr = element->QueryInterface(IID_IXmlElement, reinterpret_cast<void**>(&el));
  if (FAILED(hr)) throw zq::ComErrEx(hr);
  if (!el) throw zq::ComErrEx(E_NOINTERFACE);
  return el;
}

// Copies the node's text into out; when there is no node or no text, out keeps its old content.
bool NodeText(IXParamNode* node, CString* out) {
  const wchar_t* text = nullptr;
  int len = 0;
  IUnknown* holder = nullptr;
  if (!node || !node->GetText(&text, &len, &holder)) return false;
  *out = CString(text, len);
  // Released only after the copy, since the text pointer may be valid only as long as the holder
  // lives.
  if (holder) holder->Release();
  return true;
}

}  // namespace

// Unlike most keyed getters this one does not raise: a null tree, a failed get and a null string
// all give the empty text.
CString GetXParamStringOrEmpty(IXParam* tree, const wchar_t* name) {
  if (!tree) return CString();
  BSTR value = nullptr;
  CString text;
  if (SUCCEEDED(tree->GetStringByName(name, &value)) && value) text = value;
  // Runs after a failed get too, so a string set despite the failure is not leaked; null is
  // accepted.
  SysFreeString(value);
  return text;
}

// Reads the value as stored, then converts a copy, so the tree keeps its own type. A stored text
// "12" asked for as VT_I4 gives 12, while "abc" raises the conversion error. An absent name gives
// 0 for numbers and an empty text for VT_BSTR.
_variant_t GetXParamValueAs(IXParam* tree, const wchar_t* name, VARTYPE vt) {
  RequireTree(tree);
  _variant_t v;
  tree->GetValueByName(name, &v);  // the result is not looked at: absent reads as empty
  _variant_t out;
  HRESULT hr = VariantChangeType(&out, &v, 0, vt);
  if (FAILED(hr)) throw zq::ComErrEx(hr);
  return out;
}

void PutXParamValue(IXParam* tree, const wchar_t* name, const VARIANT& value) {
  RequireTree(tree);
  tree->SetValueByName(name, value);
}

// ---- Making, loading and locking trees --------------------------------------------------------

HRESULT CreateXParamObject(IXParam** param) {
  // The out pointer is cleared right after this check, so a missing core leaves the caller with
  // null and not an old value.
  if (!param) return E_POINTER;
  *param = nullptr;
  GetCorePtr core;
  if (!core) return E_POINTER;
  return core->CreateXParamObject(param);
}

IXParamPtr NewXParamPtr() {
  IXParamPtr p;
  ThrowIfFailed(CreateXParamObject(&p));
  // Success without an object is turned into an error as well, so callers may use the result
  // untested.
  if (!p) throw zq::ComErrEx(E_POINTER);
  return p;
}

// Makes the tree with qx::zqcore::NewXParam, without going through GetCorePtr; a failing result
// raises.
IXParamPtr CreateIXParam() {
  IXParamPtr p;
  ThrowIfFailed(qx::zqcore::NewXParam(&p));
  return p;
}

// Null and objects that do not offer IXParam both give an empty pointer instead of raising, so the
// caller has to test the result, as XParamNodeNameIs does.
IXParamPtr QueryXParam(IUnknown* param) {
  if (!param) return IXParamPtr();
  IXParamPtr p;
  if (FAILED(param->QueryInterface(IID_IXParam, reinterpret_cast<void**>(&p)))) return IXParamPtr();
  return p;
}

HRESULT CreateXmlDocument(IXmlDocument** doc) {
  if (!doc) return E_POINTER;
  *doc = nullptr;
  GetCorePtr core;
  if (!core) return E_POINTER;
  return core->CreateXmlDocument(doc);
}

// Raising form of the function above; as in NewXParamPtr, the result is never empty.
IXmlDocumentPtr CreateXmlDocument() {
  IXmlDocumentPtr d;
  ThrowIfFailed(CreateXmlDocument(&d));
  if (!d) throw zq::ComErrEx(E_POINTER);
  return d;
}

// Holds the tree's lock for the life of the object. The null check comes before Lock: when it
// raises, the constructor has not finished and the destructor does not run, so Unlock is never
// called without a matching Lock.
XParamScopedLock::XParamScopedLock(IXParam* tree) : tree_(tree) {
  RequireTree(tree);
  tree_->Lock();
}

XParamScopedLock::~XParamScopedLock() { tree_->Unlock(); }

void LoadXParamFile(IXParam* tree, const _bstr_t& path) {
  RequireTree(tree);
  ThrowIfFailed(tree->LoadFromFile(path));
}

// ---- Keyed values -----------------------------------------------------------------------------

IUnknownPtr GetXParamObject(IXParam* tree, const _bstr_t& name) {
  RequireTree(tree);
  IUnknown* p = nullptr;
  ThrowIfFailed(tree->GetObjectByName(name, &p));
  // false takes over the reference GetObjectByName handed out; adding another here would leak the
  // object. A successful get of a null object gives an empty pointer.
  return IUnknownPtr(p, false);
}

int GetXParamResult(IXParam* tree) { return KeyedLong(tree, L"Result"); }

// Null arguments are caller errors and raise, while a get that fails is an ordinary false.
// GetXParamByteValue differs: there a failed get raises too.
bool GetXParamIntValue(IXParam* tree, const _bstr_t& name, int* value) {
  RequireTree(tree);
  if (!value) throw zq::ComErrEx(E_POINTER);
  return SUCCEEDED(tree->GetIntByName(name, value));
}

void GetXParamByteValue(IXParam* tree, const _bstr_t& name, BYTE* value) {
  RequireTree(tree);
  if (!value) throw zq::ComErrEx(E_POINTER);
  ThrowIfFailed(tree->GetByteByName(name, value));
}

_bstr_t GetXParamBstrValue(IXParam* tree) {
  _variant_t v = GetXParamValueAs(tree, L"bstrValue", VT_BSTR);
  // A BSTR may be null and still mean empty text, so null is replaced by "" before the _bstr_t is
  // built.
  return _bstr_t(v.bstrVal ? v.bstrVal : L"");
}

LONG GetXParamLeft(IXParam* tree) { return KeyedLong(tree, L"Left"); }
LONG GetXParamTop(IXParam* tree) { return KeyedLong(tree, L"Top"); }
LONG GetXParamWidth(IXParam* tree) { return KeyedLong(tree, L"Width"); }
LONG GetXParamHeight(IXParam* tree) { return KeyedLong(tree, L"Height"); }

// The setters from here on fix the key's spelling and the VARIANT type. Both are part of the
// agreement with whoever reads the tree, so change neither on one side alone.
void PutXParamBszURL(IXParam* tree, const _bstr_t& url) { PutBstr(tree, L"bszURL", url); }
void PutXParamStrClass(IXParam* tree, const _bstr_t& value) { PutBstr(tree, L"strClass", value); }
void PutXParamNoPrefix(IXParam* tree, SHORT value) { PutXParamValue(tree, L"NoPrefix", _variant_t(value, VT_I2)); }
void PutXParamStartChar(IXParam* tree, LONG value) { PutLong(tree, L"StartChar", value); }
void PutXParamEndChar(IXParam* tree, LONG value) { PutLong(tree, L"EndChar", value); }
// The VARIANT is passed on with the type the caller gave it; no conversion takes place.
void SetXParamPostData(IXParam* tree, const VARIANT& postData) { PutXParamValue(tree, L"postData", postData); }
void SetXParamHeight(IXParam* tree, LONG value) { PutLong(tree, L"Height", value); }
void PutXParamPExternal(IXParam* tree, IUnknown* external) {
  // The object is stored with SetObjectByName and so bypasses PutXParamValue, which is why the
  // null check is repeated here.
  RequireTree(tree);
  tree->SetObjectByName(L"pExternal", external);
}
void PutXParamBstrName(IXParam* tree, const _bstr_t& value) { PutBstr(tree, L"bstrName", value); }
void PutXParamID(IXParam* tree, const _bstr_t& value) { PutBstr(tree, L"ID", value); }
void PutXParamItem(IXParam* tree, LONG value) { PutLong(tree, L"Item", value); }
void PutXParamStrText(IXParam* tree, const _bstr_t& value) { PutBstr(tree, L"strText", value); }
void PutXParamStrImage(IXParam* tree, const _bstr_t& value) { PutBstr(tree, L"strImage", value); }
void PutXParamText(IXParam* tree, const _bstr_t& value) { PutBstr(tree, L"Text", value); }
void PutXParamSzString(IXParam* tree, const _bstr_t& value) { PutBstr(tree, L"SzString", value); }
void PutXParamSelect(IXParam* tree, LONG value) { PutLong(tree, L"Select", value); }
void PutXParamBstrValue(IXParam* tree, const _bstr_t& value) { PutBstr(tree, L"bstrValue", value); }
void PutXParamVal(IXParam* tree, USHORT value) { PutXParamValue(tree, L"Val", _variant_t(value)); }

void VariantToBstrChecked(CString& text, const VARIANT& value) {
  // Despite the general parameter type nothing is converted: a number, an empty VARIANT or a BSTR
  // by reference raises E_INVALIDARG.
  if (value.vt != VT_BSTR) throw zq::ComErrEx(E_INVALIDARG);
  // SysStringLen reads the stored length, so null characters inside the text count, and a null
  // BSTR has length 0.
  text = CString(value.bstrVal, static_cast<int>(SysStringLen(value.bstrVal)));
}

// ---- XML elements -----------------------------------------------------------------------------

IXParamPtr GetXmlChild(IUnknown* element, const wchar_t* name, LONG index) {
  IXmlElementPtr el = RequireElement(element);
  IXmlElementPtr child;
  ThrowIfFailed(el->GetChild(name, index, &child));
  // A call that succeeds without a child gives an empty pointer, while a failing call raises.
  // Turning one smart pointer into the other asks the child for its IXParam interface.
  return child ? IXParamPtr(child) : IXParamPtr();
}

bool GetXmlAttribute(IUnknown* element, const wchar_t* name, CString& value) {
  IXmlElementPtr el = RequireElement(element);
  BSTR text = nullptr;
  // false means the attribute could not be had, and value is then left as it was.
  if (!el->GetAttribute(name, &text)) return false;
  value = CString(text, static_cast<int>(SysStringLen(text)));
  SysFreeString(text);
  return true;
}

// No node name is compared: the element is queried for IXParam, the integer stored under name is
// read into value, and the result says whether that worked. Null arguments and an element without
// IXParam raise.
bool XParamNodeNameIs(IUnknown* element, const _bstr_t& name, int* value) {
  if (!element) throw zq::ComErrEx(E_POINTER);
  IXParamPtr tree = QueryXParam(element);
  if (!tree) throw zq::ComErrEx(E_NOINTERFACE);
  return GetXParamIntValue(tree, name, value);
}

LONG GetXmlChildCount(IUnknown* element) {
  IXmlElementPtr el = RequireElement(element);
  LONG n = 0;
  ThrowIfFailed(el->GetChildCount(&n));
  return n;
}

// ---- Node writer and reader --------------------------------------------------------------------

XParamNodeWriter::XParamNodeWriter(IXParamNode* parent, const wchar_t* name, DWORD flags)
    : parent_(parent), name_(name ? name : L""), flags_(flags) {}

// Creates the node on the first call and returns the same one afterwards, so a writer that is
// never used adds nothing to the tree. Without a parent the answer is null, which the value
// writers take as nothing to do.
IXParamNode* XParamNodeWriter::Node() {
  if (node_ || !parent_) return node_;
  IXParamNodePtr n;
  if (!parent_->CreateNode(&n) || !n) return nullptr;
  n->SetName(name_, -1);
  n->SetFlags(flags_);
  if (!parent_->AppendChild(n)) return nullptr;
  // Remembered only once the parent has accepted it; after a failure the next call starts again
  // with a new node.
  node_ = n;
  return node_;
}

// Asking for a child calls Node() and so creates this writer's own node at once; the child itself
// appears only when it is written to.
XParamNodeWriter XParamNodeWriter::Child(const wchar_t* name) { return XParamNodeWriter(Node(), name, flags_); }

// Gives a fresh writer with the same parent, name and flags. It has no node yet, so writing to it
// adds another node of the same name, as a list needs.
XParamNodeWriter XParamNodeWriter::Sibling() const { return XParamNodeWriter(parent_, name_, flags_); }

XParamNodeReader::XParamNodeReader(IXParamNode* node, bool anySibling) : node_(node), anySibling_(anySibling) {}

XParamNodeReader XParamNodeReader::FindChild(const wchar_t* name, int index) const {
  if (!node_) return XParamNodeReader();
  IXParamNodePtr child;
  // Index 0 or an empty name takes the first child whatever it is called: FindChild(L"item", 0)
  // does not look at "item". The reader's second argument remembers the choice, so that Next later
  // walks all siblings or just those of the same name.
  if (name && *name && index != 0) {
    if (!node_->FindChildByName(&child, name, index, 0)) return XParamNodeReader();
    return XParamNodeReader(child, false);
  }
  if (!node_->GetFirstChild(&child)) return XParamNodeReader();
  return XParamNodeReader(child, true);
}

bool XParamNodeReader::Next() {
  if (!node_) return false;
  IXParamNodePtr next;
  bool ok = anySibling_ ? node_->GetNextSibling(&next) : node_->GetNextNamedSibling(&next);
  // At the end the reader becomes empty: further calls of Next answer false and reads find
  // nothing. Keep a copy of the reader if the position is still needed.
  node_ = ok ? next : IXParamNodePtr();
  return node_ != nullptr;
}

bool XParamNodeReader::GetInt(int* value) const { return node_ && value && node_->GetInt(value); }

bool XParamNodeReader::GetString(CString* value) const { return value && NodeText(node_, value); }

bool HasChildNode(const XParamNodeWriter& writer, const wchar_t* name) {
  // Existing() is used instead of Node() so that merely asking does not create the writer's node.
  IXParamNode* n = writer.Existing();
  IXParamNodePtr child;
  return n && n->FindChildByName(&child, name, -1, 0);
}

bool HasChildNode(const XParamNodeReader& reader, const wchar_t* name) {
  IXParamNode* n = reader.Node();
  IXParamNodePtr child;
  return n && n->FindChildByName(&child, name, -1, 0);
}

// ---- Values of one node ------------------------------------------------------------------------

namespace {
void WriteText(XParamNodeWriter& w, const wchar_t* text, size_t len) {
  // Null text is written as an empty one, and the caller must then pass length 0, as the overloads
  // below do.
  if (IXParamNode* n = w.Node()) n->SetText(text ? text : L"", static_cast<int>(len));
}
void WriteSigned64(XParamNodeWriter& w, long long v) {
  // The value is made unsigned before it is split, so the shift brings in no sign bits. For -2 the
  // low half is 0xFFFFFFFE and the high half, as a LONG, is -1.
  auto u = static_cast<unsigned long long>(v);
  if (IXParamNode* n = w.Node()) n->SetInt64(static_cast<ULONG>(u), static_cast<LONG>(static_cast<ULONG>(u >> 32)));
}
void WriteUnsigned64(XParamNodeWriter& w, unsigned long long v) {
  // 4294967301 (2^32 + 5) is split into low 5 and high 1.
  if (IXParamNode* n = w.Node()) n->SetUInt64(static_cast<ULONG>(v), static_cast<ULONG>(v >> 32));
}
}  // namespace

void XParamWriteValue(XParamNodeWriter& w, const CString& v) { WriteText(w, v.GetString(), v.GetLength()); }
void XParamWriteValue(XParamNodeWriter& w, const _bstr_t& v) { WriteText(w, v, v.length()); }
void XParamWriteValue(XParamNodeWriter& w, const std::wstring& v) { WriteText(w, v.c_str(), v.size()); }
// Without this overload a wide literal would end in the bool one, since pointer to bool is a
// built-in conversion and wins over building a CString, and the node would just hold true.
void XParamWriteValue(XParamNodeWriter& w, const wchar_t* v) { WriteText(w, v, v ? std::wcslen(v) : 0); }
void XParamWriteValue(XParamNodeWriter& w, bool v) {
  if (IXParamNode* n = w.Node()) n->SetBool(v ? 1 : 0);
}
void XParamWriteValue(XParamNodeWriter& w, int v) {
  if (IXParamNode* n = w.Node()) n->SetInt(v);
}
void XParamWriteValue(XParamNodeWriter& w, unsigned int v) {
  if (IXParamNode* n = w.Node()) n->SetUInt(v);
}
// long takes the 64-bit form although it is 32 bits wide on Windows. The reader for long calls
// GetInt64 to match, so change both together.
void XParamWriteValue(XParamNodeWriter& w, long v) { WriteSigned64(w, v); }
void XParamWriteValue(XParamNodeWriter& w, unsigned long v) { WriteUnsigned64(w, v); }
void XParamWriteValue(XParamNodeWriter& w, long long v) { WriteSigned64(w, v); }
void XParamWriteValue(XParamNodeWriter& w, unsigned long long v) { WriteUnsigned64(w, v); }
// Widened to an unsigned number, so the byte is stored as its value and not as a character.
void XParamWriteValue(XParamNodeWriter& w, BYTE v) {
  if (IXParamNode* n = w.Node()) n->SetUInt(v);
}

void XParamReadValue(const XParamNodeReader& r, CString& v) { r.GetString(&v); }
void XParamReadValue(const XParamNodeReader& r, _bstr_t& v) {
  CString s;
  // The text goes through a local CString, so v is replaced only after a successful read and
  // otherwise keeps the caller's default.
  if (r.GetString(&s)) v = _bstr_t(s.GetString());
}
void XParamReadValue(const XParamNodeReader& r, std::wstring& v) {
  CString s;
  if (r.GetString(&s)) v.assign(s.GetString(), static_cast<size_t>(s.GetLength()));
}
void XParamReadValue(const XParamNodeReader& r, bool& v) {
  if (r.Node()) r.Node()->GetBool(&v);
}
void XParamReadValue(const XParamNodeReader& r, int& v) {
  if (r.Node()) r.Node()->GetInt(&v);
}
void XParamReadValue(const XParamNodeReader& r, unsigned int& v) {
  if (r.Node()) r.Node()->GetUInt(&v);
}
void XParamReadValue(const XParamNodeReader& r, long& v) {
  // The call needs a 64-bit variable, hence the temporary; v is assigned only on success and so
  // keeps its earlier value when there is no node or the read fails.
  LONGLONG t = v;
  if (r.Node() && r.Node()->GetInt64(&t)) v = t;
}
void XParamReadValue(const XParamNodeReader& r, unsigned long& v) {
  ULONGLONG t = v;
  if (r.Node() && r.Node()->GetUInt64(&t)) v = t;
}
void XParamReadValue(const XParamNodeReader& r, long long& v) {
  LONGLONG t = v;
  if (r.Node() && r.Node()->GetInt64(&t)) v = t;
}
void XParamReadValue(const XParamNodeReader& r, unsigned long long& v) {
  ULONGLONG t = v;
  if (r.Node() && r.Node()->GetUInt64(&t)) v = t;
}
void XParamReadValue(const XParamNodeReader& r, BYTE& v) {
  UINT t = 0;
  // A number too large for a byte is refused instead of cut down: 300 leaves v unchanged, where a
  // plain cast would give 44.
  if (r.Node() && r.Node()->GetUInt(&t) && t <= 0xFF) v = static_cast<BYTE>(t);
}

// ---- Typed fields --------------------------------------------------------------------------------

void WriteStringField(XParamNodeWriter& w, const XParamField<const CString>& f) { WriteXParamField(w, f); }
void WriteBstrField(XParamNodeWriter& w, const XParamField<const _bstr_t>& f) { WriteXParamField(w, f); }
void WriteWStringField(XParamNodeWriter& w, const XParamField<const std::wstring>& f) { WriteXParamField(w, f); }
void WriteBoolField(XParamNodeWriter& w, const XParamField<const bool>& f) { WriteXParamField(w, f); }
void WriteIntField(XParamNodeWriter& w, const XParamField<const int>& f) { WriteXParamField(w, f); }
void WriteLongField(XParamNodeWriter& w, const XParamField<const LONG>& f) { WriteXParamField(w, f); }
void WriteULongField(XParamNodeWriter& w, const XParamField<const ULONG>& f) { WriteXParamField(w, f); }
void WriteUIntField(XParamNodeWriter& w, const XParamField<const UINT>& f) { WriteXParamField(w, f); }
void WriteInt64Field(XParamNodeWriter& w, const XParamField<const LONGLONG>& f) { WriteXParamField(w, f); }
void WriteUInt64Field(XParamNodeWriter& w, const XParamField<const ULONGLONG>& f) { WriteXParamField(w, f); }
void WriteStringListField(XParamNodeWriter& w, const XParamField<const std::vector<CString>>& f) {
  WriteXParamField(w, f);
}

void ReadStringField(const XParamNodeReader& r, const XParamField<CString>& f) { ReadXParamField(r, f); }
void ReadBstrField(const XParamNodeReader& r, const XParamField<_bstr_t>& f) { ReadXParamField(r, f); }
void ReadWStringField(const XParamNodeReader& r, const XParamField<std::wstring>& f) { ReadXParamField(r, f); }
void ReadBoolField(const XParamNodeReader& r, const XParamField<bool>& f) { ReadXParamField(r, f); }
void ReadIntField(const XParamNodeReader& r, const XParamField<int>& f) { ReadXParamField(r, f); }
void ReadLongField(const XParamNodeReader& r, const XParamField<LONG>& f) { ReadXParamField(r, f); }
void ReadULongField(const XParamNodeReader& r, const XParamField<ULONG>& f) { ReadXParamField(r, f); }
void ReadUIntField(const XParamNodeReader& r, const XParamField<UINT>& f) { ReadXParamField(r, f); }
void ReadInt64Field(const XParamNodeReader& r, const XParamField<LONGLONG>& f) { ReadXParamField(r, f); }
void ReadUInt64Field(const XParamNodeReader& r, const XParamField<ULONGLONG>& f) { ReadXParamField(r, f); }
// INT32 is a plain signed int on Windows, so this reads exactly as ReadIntField does.
void ReadInt32Field(const XParamNodeReader& r, const XParamField<INT32>& f) { ReadXParamField(r, f); }
void ReadByteField(const XParamNodeReader& r, const XParamField<BYTE>& f) { ReadXParamField(r, f); }
void ReadStringListField(const XParamNodeReader& r, const XParamField<std::vector<CString>>& f) {
  ReadXParamField(r, f);
}

// ---- Makers --------------------------------------------------------------------------------------

IXParamPtr MakeBstrXParam(const _bstr_t& value) { return MakeXParamFrom(value); }
IXParamPtr MakeStringXParam(const CString& value) { return MakeXParamFrom(value); }
IXParamPtr MakeIntXParam(int value) { return MakeXParamFrom(value); }
IXParamPtr MakeLongXParam(LONG value) { return MakeXParamFrom(value); }
IXParamPtr MakeULongXParam(ULONG value) { return MakeXParamFrom(value); }
IXParamPtr MakeStringListXParam(const std::vector<CString>& items, const wchar_t* name) {
  // The field is given the address of the caller's list, not a copy, and exists only for the
  // length of this call.
  return MakeXParamFrom(XParamField<const std::vector<CString>>(name, &items));
}
