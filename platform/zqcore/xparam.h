// Parameter trees of the core runtime.
//
// A tree (IXParam) holds one root element (IXParamNode). Values set by key on the tree are the root
// element's attributes; record fields are child elements named after the field; a single value is
// the root element's own text. Every stored value behaves as its XML text would: SetInt(5) and a
// loaded "<x>5</x>" answer the same getters, so a tree reads the same before and after a file trip.
//
// Saved form (SaveToFile(path, "\t", "\r\n", "utf-8")), written atomically:
//   <?xml version="1.0" encoding="utf-8"?>\r\n
//   <root key="v">\r\n
//   \t<field>text</field>\r\n
//   \t<empty/>\r\n
//   </root>\r\n
// An unnamed element is written as "xparam". Object and pointer keyed values are not saved.
// An element holding both text and children is written on one line, so its text survives reloading.
//
// The core's XML document object (xmldoc.h) loads a file into the same kind of tree.
#pragma once
#include <cstddef>
#include <memory>
#include <string>

#include "platform/com/com.h"

// Not a COM interface: nodes have their own reference count and no QueryInterface. Getters and
// setters answer false when the value cannot be had or stored. Text pointers with a length of -1
// run up to the terminating zero. Nodes are not locked on their own: readers of a tree that other
// threads hold take the tree's Lock.
struct IXParamNode {
  // A new node, not yet attached anywhere.
  virtual bool CreateNode(IXParamNode** node) = 0;
  virtual void SetFlags(DWORD flags) = 0;
  virtual bool SetName(const wchar_t* name, int length) = 0;
  // The text stays valid while the holder is kept (the caller releases it). With a null holder the
  // pointer is the node's own storage, valid until the node changes.
  virtual bool GetText(const wchar_t** text, int* length, IUnknown** holder) = 0;
  virtual bool GetBool(bool* value) = 0;
  virtual bool GetUInt(UINT* value) = 0;
  virtual bool GetInt(INT* value) = 0;
  virtual bool GetUInt64(ULONGLONG* value) = 0;
  virtual bool GetInt64(LONGLONG* value) = 0;
  virtual bool GetULong(ULONG* value) = 0;
  virtual bool GetLong(LONG* value) = 0;
  virtual bool GetInt32(INT32* value) = 0;
  virtual bool SetText(const wchar_t* text, int length) = 0;
  virtual bool SetBool(BYTE value) = 0;
  virtual bool SetUInt(UINT value) = 0;
  virtual bool SetInt(INT value) = 0;
  virtual bool SetUInt64(ULONG low, ULONG high) = 0;
  virtual bool SetInt64(ULONG low, LONG high) = 0;
  virtual bool SetULong(ULONG value) = 0;
  virtual bool SetLong(LONG value) = 0;
  // Appends as the last child, taking it from any parent it had. False for a null node or for the
  // node itself or one of its ancestors.
  virtual bool AppendChild(IXParamNode* child) = 0;
  // The first child element (the element a writer made under a fresh root).
  virtual bool GetRootChild(IXParamNode** child) = 0;
  // index -1: the first child of that name; index n >= 0: the n-th (from 0) of that name.
  virtual bool FindChildByName(IXParamNode** child, const wchar_t* name, int index, DWORD flags) = 0;
  virtual bool GetFirstChild(IXParamNode** child) = 0;
  virtual bool GetNextSibling(IXParamNode** sibling) = 0;
  // The next sibling with this node's name.
  virtual bool GetNextNamedSibling(IXParamNode** sibling) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
  // The element's name; valid until the node is renamed or released.
  virtual bool GetName(const wchar_t** name, int* length) = 0;
  virtual LONG GetChildCount() = 0;

 protected:
  ~IXParamNode() = default;
};

// Keyed-value getters of a missing key fail with kE_XParamNoValue and leave the out value as it
// was (GetValueByName gives VT_EMPTY). A value of another kind is converted (loaded attributes are
// text); a conversion that cannot be made fails with DISP_E_TYPEMISMATCH or DISP_E_OVERFLOW.
// Names are compared with case. Every operation of the tree takes the tree's lock.
struct IXParam : IUnknown {
  virtual HRESULT GetIntByName(LPCWSTR name, INT* value) = 0;
  virtual HRESULT SetIntByName(LPCWSTR name, INT value) = 0;
  virtual HRESULT GetPointerByName(LPCWSTR name, void** value) = 0;
  virtual HRESULT SetPointerByName(LPCWSTR name, void* value) = 0;
  virtual HRESULT GetByteByName(LPCWSTR name, BYTE* value) = 0;
  virtual HRESULT SetBoolByName(LPCWSTR name, VARIANT_BOOL value) = 0;
  virtual HRESULT SetObjectByName(LPCWSTR name, IUnknown* value) = 0;
  // An AddRef'd object (null, with S_OK, when null was stored).
  virtual HRESULT GetObjectByName(LPCWSTR name, IUnknown** value) = 0;
  // A new BSTR the caller frees.
  virtual HRESULT GetStringByName(LPCWSTR name, BSTR* value) = 0;
  virtual HRESULT SetStringByName(LPCWSTR name, LPCWSTR value) = 0;
  // value must hold a valid VARIANT (VT_EMPTY at least): it is cleared first.
  virtual HRESULT GetValueByName(LPCWSTR name, VARIANT* value) = 0;
  // The value is copied; VT_EMPTY removes the key.
  virtual HRESULT SetValueByName(LPCWSTR name, const VARIANT& value) = 0;

  // AddRef'd root element.
  virtual HRESULT GetRoot(IXParamNode** root) = 0;
  // The node becomes the root (taken from any parent it had); its attributes are the keyed values
  // from now on.
  virtual HRESULT SetRoot(IXParamNode* root) = 0;

  // Recursive; pairs with Unlock on the same thread.
  virtual HRESULT Lock() = 0;
  virtual HRESULT Unlock() = 0;

  // Replaces the root (and so the keyed values) with the file's document element. A missing file
  // gives HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND / ERROR_PATH_NOT_FOUND), bad XML
  // kE_XParamBadXml; on failure the tree is unchanged.
  virtual HRESULT LoadFromFile(LPCWSTR path) = 0;
  // indent and lineBreak: whitespace only; encoding: "utf-8" (any case). Other arguments give
  // E_INVALIDARG, an element name that XML cannot hold gives kE_XParamBadName; nothing is written
  // then. The file is replaced atomically.
  virtual HRESULT SaveToFile(LPCWSTR path, LPCWSTR indent, LPCWSTR lineBreak, LPCWSTR encoding) = 0;
};
QX_DEFINE_IID(IXParam, "13E49324-A4AA-473C-888B-A8C517452388");
#define IID_IXParam __uuidof(IXParam)
_COM_SMARTPTR_TYPEDEF(IXParam, __uuidof(IXParam));

// The reference-holding node pointer (the shape of _com_ptr_t, without QueryInterface).
class IXParamNodePtr {
 public:
  IXParamNodePtr() noexcept = default;
  IXParamNodePtr(IXParamNode* p) noexcept : p_(p) {
    if (p_) p_->AddRef();
  }
  IXParamNodePtr(IXParamNode* p, bool addRef) noexcept : p_(p) {
    if (p_ && addRef) p_->AddRef();
  }
  IXParamNodePtr(const IXParamNodePtr& o) noexcept : IXParamNodePtr(o.p_) {}
  IXParamNodePtr(IXParamNodePtr&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  ~IXParamNodePtr() { Release(); }
  IXParamNodePtr& operator=(IXParamNode* p) noexcept {
    if (p) p->AddRef();
    Release();
    p_ = p;
    return *this;
  }
  IXParamNodePtr& operator=(const IXParamNodePtr& o) noexcept { return *this = o.p_; }
  IXParamNodePtr& operator=(IXParamNodePtr&& o) noexcept {
    if (this != std::addressof(o)) {
      Release();
      p_ = o.p_;
      o.p_ = nullptr;
    }
    return *this;
  }
  void Attach(IXParamNode* p) noexcept {
    Release();
    p_ = p;
  }
  IXParamNode* Detach() noexcept {
    IXParamNode* p = p_;
    p_ = nullptr;
    return p;
  }
  void Release() noexcept {
    if (p_) {
      IXParamNode* p = p_;
      p_ = nullptr;
      p->Release();
    }
  }
  // For out parameters: drops what was held.
  IXParamNode** operator&() noexcept {
    Release();
    return &p_;
  }
  IXParamNode* operator->() const noexcept { return p_; }
  IXParamNode& operator*() const noexcept { return *p_; }
  operator IXParamNode*() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  IXParamNode* GetInterfacePtr() const noexcept { return p_; }

 private:
  IXParamNode* p_ = nullptr;
};

inline constexpr HRESULT kE_XParamNoValue = static_cast<HRESULT>(0x80070490);   // ERROR_NOT_FOUND
inline constexpr HRESULT kE_XParamBadXml = static_cast<HRESULT>(0x8007000D);    // ERROR_INVALID_DATA
inline constexpr HRESULT kE_XParamBadName = static_cast<HRESULT>(0x8007007B);   // ERROR_INVALID_NAME

namespace qx::zqcore {

// The core's own maker (what CreateXParamObject answers).
HRESULT NewXParam(IXParam** param);

// Loads XML bytes as read from a file (UTF-8, with or without a byte-order mark) into the tree,
// as LoadFromFile does.
HRESULT LoadXParamFromBytes(IXParam* param, const void* data, size_t size);
// The bytes SaveToFile would write.
HRESULT SaveXParamToBytes(IXParam* param, LPCWSTR indent, LPCWSTR lineBreak, LPCWSTR encoding,
                          std::string* bytes);

}  // namespace qx::zqcore
