// Parameter trees in the layer: making and loading trees, keyed values, XML element helpers, and
// the field-list serialization that turns records into trees and back.
//
// Record form: ZqXParamFromClass writes a record as one unnamed element with one child element per
// field (named after the field, in field order) and makes that element the root; a single value
// is the root's own value. ZqXParamToClass reads under the tree's lock, finds each field by name
// (the first of that name) and leaves a member whose element is missing as it was.
//
// A record takes part by member functions:
//   void Serialize(XParamNodeWriter& w) const { WriteStringField(w, {L"id", &id}); ... }
//   void Serialize(const XParamNodeReader& r) { ReadStringField(r, {L"id", &id}); ... }
// (the reader may be called Deserialize instead). Enumerations:
//   ReadEnumField(r, XParamField{L"kind", &kind});
#pragma once
#include <concepts>
#include <map>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/ComErr.h"
#include "platform/base/cstring.h"
#include "platform/com/com.h"
#include "platform/zqcore/xmldoc.h"

// ---- Making, loading and locking trees --------------------------------------------------------

// A new empty tree from the core runtime; E_POINTER when the core is not there.
HRESULT CreateXParamObject(IXParam** param);
// The same into a smart pointer; a failure is raised as zq::ComErrEx.
IXParamPtr NewXParamPtr();
// A new empty tree of the UI framework (its trees are the core's here); raises on failure.
IXParamPtr CreateIXParam();
// The parameter as a tree; null for a null parameter or one that is no tree.
IXParamPtr QueryXParam(IUnknown* param);
// A new XML document object of the core runtime.
HRESULT CreateXmlDocument(IXmlDocument** doc);
IXmlDocumentPtr CreateXmlDocument();  // raises on failure

// Locks the tree for its scope (holding a reference); a null tree raises E_POINTER.
class XParamScopedLock {
 public:
  explicit XParamScopedLock(IXParam* tree);
  ~XParamScopedLock();
  XParamScopedLock(const XParamScopedLock&) = delete;
  XParamScopedLock& operator=(const XParamScopedLock&) = delete;

 private:
  IXParamPtr tree_;
};

// LoadFromFile; a failure (null tree: E_POINTER) is raised as zq::ComErrEx.
void LoadXParamFile(IXParam* tree, const _bstr_t& path);

// ---- Keyed values -----------------------------------------------------------------------------
// The text value of that name; empty for a null tree, an absent value or one that is no text.
// Never raises (bus parameters from outside are read with it).
CString GetXParamStringOrEmpty(IXParam* tree, const wchar_t* name);

// Every function below raises zq::ComErrEx(E_POINTER) for a null tree.

// The value converted to vt; an absent value is VT_EMPTY and converts to 0 / "". A failed
// conversion is raised.
_variant_t GetXParamValueAs(IXParam* tree, const wchar_t* name, VARTYPE vt);
// SetValueByName; its HRESULT is ignored.
void PutXParamValue(IXParam* tree, const wchar_t* name, const VARIANT& value);
// GetObjectByName; a failure is raised.
IUnknownPtr GetXParamObject(IXParam* tree, const _bstr_t& name);
// "Result" as a 32-bit integer; an absent value reads as 0, one that cannot be converted raises.
int GetXParamResult(IXParam* tree);
// GetIntByName; true on success. The out value is left as it was on failure.
bool GetXParamIntValue(IXParam* tree, const _bstr_t& name, int* value);
// GetByteByName; a failure is raised.
void GetXParamByteValue(IXParam* tree, const _bstr_t& name, BYTE* value);
// "bstrValue" as text (absent: empty); a value that cannot be converted raises.
_bstr_t GetXParamBstrValue(IXParam* tree);
// "Left", "Top", "Width", "Height" as 32-bit integers (absent: 0); unconvertible values raise.
LONG GetXParamLeft(IXParam* tree);
LONG GetXParamTop(IXParam* tree);
LONG GetXParamWidth(IXParam* tree);
LONG GetXParamHeight(IXParam* tree);

// Keyed setters: the set's own HRESULT is ignored.
void PutXParamBszURL(IXParam* tree, const _bstr_t& url);
void PutXParamStrClass(IXParam* tree, const _bstr_t& value);
void PutXParamNoPrefix(IXParam* tree, SHORT value);
void PutXParamStartChar(IXParam* tree, LONG value);
void PutXParamEndChar(IXParam* tree, LONG value);
void SetXParamPostData(IXParam* tree, const VARIANT& postData);
void SetXParamHeight(IXParam* tree, LONG value);
void PutXParamPExternal(IXParam* tree, IUnknown* external);
void PutXParamBstrName(IXParam* tree, const _bstr_t& value);
void PutXParamID(IXParam* tree, const _bstr_t& value);
void PutXParamItem(IXParam* tree, LONG value);
void PutXParamStrText(IXParam* tree, const _bstr_t& value);
void PutXParamStrImage(IXParam* tree, const _bstr_t& value);
void PutXParamText(IXParam* tree, const _bstr_t& value);
void PutXParamSzString(IXParam* tree, const _bstr_t& value);
void PutXParamSelect(IXParam* tree, LONG value);
void PutXParamBstrValue(IXParam* tree, const _bstr_t& value);
void PutXParamVal(IXParam* tree, USHORT value);

// A VT_BSTR into text; any other kind raises zq::ComErrEx(E_INVALIDARG).
void VariantToBstrChecked(CString& text, const VARIANT& value);

// ---- XML elements -----------------------------------------------------------------------------
// An element is a tree whose root is the element and whose keyed values are its attributes (a
// loaded tree is its root element). A null element raises zq::ComErrEx(E_POINTER), as does a
// pointer that is no element.

// The index-th (from 0) child element of that name; null when there is none.
IXParamPtr GetXmlChild(IUnknown* element, const wchar_t* name, LONG index);
// True when the attribute exists; its text goes to value.
bool GetXmlAttribute(IUnknown* element, const wchar_t* name, CString& value);
// True when the named value could be read as an integer (GetXParamIntValue on the element).
bool XParamNodeNameIs(IUnknown* element, const _bstr_t& name, int* value);
// The number of child elements.
LONG GetXmlChildCount(IUnknown* element);

// ---- Node writer and reader --------------------------------------------------------------------

// Creates its node on the first write (or the first child writer asked of it): a new node of the
// parent, named, flagged and appended. A writer through which nothing is written leaves nothing.
class XParamNodeWriter {
 public:
  // name must outlive the writer; null is the empty name.
  XParamNodeWriter(IXParamNode* parent, const wchar_t* name, DWORD flags = 0);
  XParamNodeWriter(XParamNodeWriter&&) noexcept = default;
  XParamNodeWriter& operator=(XParamNodeWriter&&) noexcept = default;
  XParamNodeWriter(const XParamNodeWriter&) = delete;
  XParamNodeWriter& operator=(const XParamNodeWriter&) = delete;

  // The node, created now if needed; null without a parent.
  IXParamNode* Node();
  // Null until something was written.
  IXParamNode* Existing() const { return node_; }
  // A writer for a child named name (this node is created first).
  XParamNodeWriter Child(const wchar_t* name);
  // A writer for the next element of the same name: same parent, name and flags.
  XParamNodeWriter Sibling() const;
  const wchar_t* Name() const { return name_; }

 private:
  IXParamNodePtr parent_;
  IXParamNodePtr node_;
  const wchar_t* name_;
  DWORD flags_;
};

// Holds one node (or none). anySibling: opened on a first child, Next walks every sibling;
// otherwise opened on a named child, Next walks siblings of that name only.
class XParamNodeReader {
 public:
  XParamNodeReader() = default;
  explicit XParamNodeReader(IXParamNode* node, bool anySibling = false);

  // A non-empty name and a non-zero index: the child of that name (index -1: the first) with
  // anySibling false; an empty name or index 0: the first child with anySibling true. A reader
  // without a node gives readers without a node.
  XParamNodeReader FindChild(const wchar_t* name, int index = -1) const;
  // Moves to the next sibling as anySibling says; false (and no node) at the end.
  bool Next();

  IXParamNode* Node() const { return node_; }
  explicit operator bool() const { return node_ != nullptr; }
  bool AnySibling() const { return anySibling_; }

  // The node's own value; false (value unchanged) without a node or such a value.
  bool GetInt(int* value) const;
  bool GetString(CString* value) const;
  template <class E>
    requires std::is_enum_v<E>
  bool GetEnum(E* value) const {
    int v = 0;
    bool ok = GetInt(&v);
    if (ok) *value = static_cast<E>(v);
    return ok;
  }

 private:
  IXParamNodePtr node_;
  bool anySibling_ = false;
};

// Whether the held node has a child of that name.
bool HasChildNode(const XParamNodeWriter& writer, const wchar_t* name);
bool HasChildNode(const XParamNodeReader& reader, const wchar_t* name);

// ---- Named fields ------------------------------------------------------------------------------

// {field name or null, address of the member}. A null name means the node itself.
template <class T>
struct XParamField {
  XParamField(const wchar_t* n, T* v) : name(n), value(v) {}
  template <class U>
    requires(!std::is_same_v<U, T> && std::is_convertible_v<U*, T*>)
  XParamField(const XParamField<U>& o) : name(o.name), value(o.value) {}
  const wchar_t* name;
  T* value;
};

// Values of one node: the customisation points of the field functions. Records (types with
// Serialize) and maps of them are handled by the templates below.
void XParamWriteValue(XParamNodeWriter& w, const CString& v);
void XParamWriteValue(XParamNodeWriter& w, const _bstr_t& v);
void XParamWriteValue(XParamNodeWriter& w, const std::wstring& v);
void XParamWriteValue(XParamNodeWriter& w, const wchar_t* v);  // null: empty text
void XParamWriteValue(XParamNodeWriter& w, bool v);
void XParamWriteValue(XParamNodeWriter& w, int v);
void XParamWriteValue(XParamNodeWriter& w, unsigned int v);
void XParamWriteValue(XParamNodeWriter& w, long v);
void XParamWriteValue(XParamNodeWriter& w, unsigned long v);
void XParamWriteValue(XParamNodeWriter& w, long long v);
void XParamWriteValue(XParamNodeWriter& w, unsigned long long v);
void XParamWriteValue(XParamNodeWriter& w, BYTE v);

// Text members are assigned only when the node has a text; numbers and bools go to the node's
// typed getter, which leaves them when the value is of no such kind.
void XParamReadValue(const XParamNodeReader& r, CString& v);
void XParamReadValue(const XParamNodeReader& r, _bstr_t& v);
void XParamReadValue(const XParamNodeReader& r, std::wstring& v);
void XParamReadValue(const XParamNodeReader& r, bool& v);
void XParamReadValue(const XParamNodeReader& r, int& v);
void XParamReadValue(const XParamNodeReader& r, unsigned int& v);
void XParamReadValue(const XParamNodeReader& r, long& v);
void XParamReadValue(const XParamNodeReader& r, unsigned long& v);
void XParamReadValue(const XParamNodeReader& r, long long& v);
void XParamReadValue(const XParamNodeReader& r, unsigned long long& v);
// Only a value of 0 to 255 is taken.
void XParamReadValue(const XParamNodeReader& r, BYTE& v);

namespace qx_xparam_detail {
template <class T>
concept WritableRecord = requires(const T& t, XParamNodeWriter& w) { t.Serialize(w); };
template <class T>
concept DeserializeRecord = requires(T& t, const XParamNodeReader& r) { t.Deserialize(r); };
template <class T>
concept SerializeReadRecord = requires(T& t, const XParamNodeReader& r) { t.Serialize(r); };
// A type whose whole-tree form is one named field under the root (the "item" lists).
template <class T>
concept RootFieldRecord = requires {
  { T::kXParamRootField } -> std::convertible_to<const wchar_t*>;
};
template <class T>
inline constexpr bool kIsBareList = false;
template <class T>
inline constexpr bool kIsBareList<std::vector<T>> = true;
template <class K, class V>
inline constexpr bool kIsBareList<std::map<K, V>> = true;
// A list or map as a whole tree needs its element name: XParamField{L"item", &list} or StringList.
template <class T>
inline constexpr bool kNeedsName = kIsBareList<T> && !RootFieldRecord<T>;
}  // namespace qx_xparam_detail

template <class T>
  requires qx_xparam_detail::WritableRecord<T>
void XParamWriteValue(XParamNodeWriter& w, const T& record) {
  record.Serialize(w);
}
template <class T>
  requires(qx_xparam_detail::DeserializeRecord<T> || qx_xparam_detail::SerializeReadRecord<T>)
void XParamReadValue(const XParamNodeReader& r, T& record) {
  if constexpr (qx_xparam_detail::DeserializeRecord<T>) {
    record.Deserialize(r);
  } else {
    record.Serialize(r);
  }
}
template <class E>
  requires std::is_enum_v<E>
void XParamWriteValue(XParamNodeWriter& w, E v) {
  XParamWriteValue(w, static_cast<int>(v));
}
// Read through an int preset to 0: a node without a number gives 0.
template <class E>
  requires std::is_enum_v<E>
void XParamReadValue(const XParamNodeReader& r, E& v) {
  int tmp = 0;
  XParamReadValue(r, tmp);
  v = static_cast<E>(tmp);
}

// A list: the first item to the writer's own node, each further one to a new sibling of its name
// (made only when written, so an empty list writes nothing).
template <class T>
void XParamWriteValue(XParamNodeWriter& w, const std::vector<T>& list) {
  XParamNodeWriter* cur = &w;
  XParamNodeWriter next(nullptr, nullptr);
  for (const T& item : list) {
    XParamWriteValue(*cur, item);
    next = cur->Sibling();
    cur = &next;
  }
}
// Emptied, then one item per node: the reader's node and each sibling the reader walks to.
template <class T>
void XParamReadValue(const XParamNodeReader& r, std::vector<T>& list) {
  list.clear();
  for (XParamNodeReader cur = r; cur; cur.Next()) {
    T item{};
    XParamReadValue(XParamNodeReader(cur.Node(), false), item);
    list.push_back(std::move(item));
  }
}

// The "item" map form: one element per entry in key order, named as the writer is, holding the
// entry's value (a record's fields, or the node's own value) and a child "id" with the key unless
// the value already wrote one.
template <class T>
void XParamWriteValue(XParamNodeWriter& w, const std::map<CString, T>& map) {
  XParamNodeWriter* cur = &w;
  XParamNodeWriter next(nullptr, nullptr);
  for (const auto& [key, value] : map) {
    XParamWriteValue(*cur, value);
    if (!HasChildNode(*cur, L"id")) {
      XParamNodeWriter id = cur->Child(L"id");
      XParamWriteValue(id, key);
    }
    next = cur->Sibling();
    cur = &next;
  }
}
// Emptied, then one entry per element (the reader's node and the siblings it walks) keyed by the
// text of its child "id"; an element without "id" is skipped, a repeated key keeps the last.
template <class T>
void XParamReadValue(const XParamNodeReader& r, std::map<CString, T>& map) {
  map.clear();
  for (XParamNodeReader cur = r; cur; cur.Next()) {
    XParamNodeReader id = cur.FindChild(L"id");
    CString key;
    const wchar_t* text = nullptr;
    int len = 0;
    if (!id || !id.Node()->GetText(&text, &len, nullptr)) continue;
    key = CString(text, len);
    T value{};
    XParamReadValue(XParamNodeReader(cur.Node(), false), value);
    map.insert_or_assign(key, std::move(value));
  }
}

// A field: the writer's own node for a null name, else a child element named after the field.
template <class T>
void WriteXParamField(XParamNodeWriter& w, const XParamField<const T>& f) {
  if (!f.value) return;
  if (!f.name) {
    XParamWriteValue(w, *f.value);
  } else {
    XParamNodeWriter child = w.Child(f.name);
    XParamWriteValue(child, *f.value);
  }
}
// A field: the reader's own node for a null name, else the first child of the field's name; a
// missing child leaves the member as it was.
template <class T>
void ReadXParamField(const XParamNodeReader& r, const XParamField<T>& f) {
  if (!f.value) return;
  if (!f.name) {
    XParamReadValue(r, *f.value);
    return;
  }
  XParamNodeReader child = r.FindChild(f.name);
  if (child) XParamReadValue(child, *f.value);
}

// The typed field functions.
void WriteStringField(XParamNodeWriter& w, const XParamField<const CString>& f);
void WriteBstrField(XParamNodeWriter& w, const XParamField<const _bstr_t>& f);
void WriteWStringField(XParamNodeWriter& w, const XParamField<const std::wstring>& f);
void WriteBoolField(XParamNodeWriter& w, const XParamField<const bool>& f);
void WriteIntField(XParamNodeWriter& w, const XParamField<const int>& f);
template <class E>
  requires std::is_enum_v<std::remove_const_t<E>>
void WriteIntField(XParamNodeWriter& w, const XParamField<E>& f) {
  WriteXParamField<std::remove_const_t<E>>(w, XParamField<const std::remove_const_t<E>>(f.name, f.value));
}
void WriteLongField(XParamNodeWriter& w, const XParamField<const LONG>& f);
void WriteULongField(XParamNodeWriter& w, const XParamField<const ULONG>& f);
void WriteUIntField(XParamNodeWriter& w, const XParamField<const UINT>& f);
void WriteInt64Field(XParamNodeWriter& w, const XParamField<const LONGLONG>& f);
void WriteUInt64Field(XParamNodeWriter& w, const XParamField<const ULONGLONG>& f);
void WriteStringListField(XParamNodeWriter& w, const XParamField<const std::vector<CString>>& f);

void ReadStringField(const XParamNodeReader& r, const XParamField<CString>& f);
void ReadBstrField(const XParamNodeReader& r, const XParamField<_bstr_t>& f);
void ReadWStringField(const XParamNodeReader& r, const XParamField<std::wstring>& f);
void ReadBoolField(const XParamNodeReader& r, const XParamField<bool>& f);
void ReadIntField(const XParamNodeReader& r, const XParamField<int>& f);
template <class E>
  requires std::is_enum_v<E>
void ReadEnumField(const XParamNodeReader& r, const XParamField<E>& f) {
  ReadXParamField(r, f);
}
void ReadLongField(const XParamNodeReader& r, const XParamField<LONG>& f);
void ReadULongField(const XParamNodeReader& r, const XParamField<ULONG>& f);
void ReadUIntField(const XParamNodeReader& r, const XParamField<UINT>& f);
void ReadInt64Field(const XParamNodeReader& r, const XParamField<LONGLONG>& f);
void ReadUInt64Field(const XParamNodeReader& r, const XParamField<ULONGLONG>& f);
void ReadInt32Field(const XParamNodeReader& r, const XParamField<INT32>& f);
void ReadByteField(const XParamNodeReader& r, const XParamField<BYTE>& f);
// Present in the tree: replaces the member's items, in document order; absent: leaves them.
void ReadStringListField(const XParamNodeReader& r, const XParamField<std::vector<CString>>& f);

// A record's item list (a list or an "item" map) from the first child of the field's name, or
// from the reader's own node for a null name; a missing child leaves the member as it was.
template <class T>
void ReadXParamChildList(const XParamNodeReader& r, const XParamField<T>& f) {
  ReadXParamField(r, f);
}

// ---- Whole trees ---------------------------------------------------------------------------------

// A new tree of one record or value. Returns the first failure (making the tree, getting its
// root), else S_OK; *out holds the tree.
template <class T>
HRESULT ZqXParamFromClass(IXParam** out, const T& value) {
  static_assert(!qx_xparam_detail::kNeedsName<T>, "name the list: XParamField{L\"item\", &list}");
  if (!out) return E_POINTER;
  HRESULT hr = CreateXParamObject(out);
  if (FAILED(hr)) return hr;
  IXParamNodePtr root;
  hr = (*out)->GetRoot(&root);
  if (FAILED(hr)) return hr;
  {
    XParamNodeWriter w(root, L"", 0);
    if constexpr (qx_xparam_detail::RootFieldRecord<T>) {
      WriteXParamField(w, XParamField<const T>(T::kXParamRootField, &value));
    } else {
      XParamWriteValue(w, value);
    }
  }
  IXParamNodePtr element;
  if (root->GetRootChild(&element)) (*out)->SetRoot(element);
  return hr;
}
// One named field as the record: ZqXParamFromClass(&p, XParamField{L"item", &list}).
template <class T>
HRESULT ZqXParamFromClass(IXParam** out, const XParamField<T>& field) {
  using V = std::remove_const_t<T>;
  struct One {
    XParamField<const V> f;
    void Serialize(XParamNodeWriter& w) const { WriteXParamField(w, f); }
  };
  return ZqXParamFromClass(out, One{XParamField<const V>(field.name, field.value)});
}

// Fills a record or value from the tree under its lock. E_POINTER for a null tree (the record is
// not touched); otherwise the HRESULT of getting the root.
template <class T>
HRESULT ZqXParamToClass(IXParam* tree, T& value) {
  static_assert(!qx_xparam_detail::kNeedsName<T>, "name the list: XParamField{L\"item\", &list}");
  if (!tree) return E_POINTER;
  XParamScopedLock lock(tree);
  IXParamNodePtr root;
  HRESULT hr = tree->GetRoot(&root);
  if (SUCCEEDED(hr)) {
    if constexpr (qx_xparam_detail::RootFieldRecord<T>) {
      ReadXParamField(XParamNodeReader(root, false), XParamField<T>(T::kXParamRootField, &value));
    } else {
      XParamReadValue(XParamNodeReader(root, false), value);
    }
  }
  return hr;
}
template <class T>
HRESULT ZqXParamToClass(IXParam* tree, T* value) {
  if (!value) return E_POINTER;
  return ZqXParamToClass(tree, *value);
}
template <class T>
HRESULT ZqXParamToClass(IXParam* tree, const XParamField<T>& field) {
  if (!tree) return E_POINTER;
  XParamScopedLock lock(tree);
  IXParamNodePtr root;
  HRESULT hr = tree->GetRoot(&root);
  if (SUCCEEDED(hr)) ReadXParamField(XParamNodeReader(root, false), field);
  return hr;
}

// Makers: a failure is raised as zq::ComErrEx.
template <class T>
IXParamPtr MakeXParamFrom(const T& value) {
  IXParamPtr p;
  ThrowIfFailed(ZqXParamFromClass(&p, value));
  return p;
}
IXParamPtr MakeBstrXParam(const _bstr_t& value);
IXParamPtr MakeStringXParam(const CString& value);
IXParamPtr MakeIntXParam(int value);
IXParamPtr MakeLongXParam(LONG value);
IXParamPtr MakeULongXParam(ULONG value);
// The list as repeated elements of the given name under the root.
IXParamPtr MakeStringListXParam(const std::vector<CString>& items, const wchar_t* name = L"item");

// Under the tree's lock, the elements named name below the root into map, keyed by each element's
// child "id" (see XParamReadValue for maps); a tree without such elements leaves map as it was.
// E_POINTER for a null tree or map.
template <class T>
HRESULT LoadItemMapFromXParam(IXParam* tree, const wchar_t* name, std::map<CString, T>* map) {
  if (!map) return E_POINTER;
  return ZqXParamToClass(tree, XParamField<std::map<CString, T>>(name, map));
}
