// Parameter trees: nodes, the tree object with its keyed values and lock, and the XML file form.
#include "platform/zqcore/xparam.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cwchar>
#include <cwctype>
#include <mutex>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include <pugixml.hpp>

#include "platform/base/codepage.h"
#include "platform/com/comobject.h"
#include "platform/win/files.h"
#include "platform/base/handles.h"
#include "platform/zqcore/xmldoc.h"
#include "platform/zqcore/zqcore.h"

namespace {

// Loaded documents deeper than this are refused: no layer file comes near it, and it keeps the
// recursive conversion and writer well inside any thread's stack.
constexpr int kMaxDepth = 512;
// Written as the tag of a node whose name is empty, since an XML element must have a name; after a
// reload the node really carries this name.
constexpr wchar_t kUnnamedElement[] = L"xparam";

// ---- UTF-8 (the platform's codec) -----------------------------------------------------------

std::wstring FromUtf8(const char* s) { return qx::Utf8ToWideStd(s); }

// ---- The tree lock --------------------------------------------------------------------------

// Recursive, and an Unlock by a thread that does not hold it is refused rather than undefined.
class TreeLock {
 public:
  // Waits until no thread holds the lock, unless the caller already does: then only the count goes
  // up. Two lock calls leave count_ at 2, so the first unlock brings it to 1 and the tree stays
  // held until the second.
  void lock() {
    const auto me = std::this_thread::get_id();
    std::unique_lock<std::mutex> l(m_);
    if (count_ > 0 && owner_ == me) {
      ++count_;
      return;
    }
    cv_.wait(l, [&] { return count_ == 0; });
    owner_ = me;
    count_ = 1;
  }
  bool unlock() {
    std::unique_lock<std::mutex> l(m_);
    if (count_ == 0 || owner_ != std::this_thread::get_id()) return false;
    // The owner is cleared while m_ is still held, so a waiter sees owner and count agree. m_ is
    // let go before the notify so that the woken thread need not block on it; one wake is enough,
    // as only one waiter can take the lock.
    if (--count_ == 0) {
      owner_ = std::thread::id();
      l.unlock();
      cv_.notify_one();
    }
    return true;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::thread::id owner_;
  int count_ = 0;
};

// Holds the tree lock for a scope. As the lock is recursive, a tree method can use this even when
// its caller has already taken Lock().
class Guard {
 public:
  explicit Guard(TreeLock& l) : l_(l) { l_.lock(); }
  ~Guard() { l_.unlock(); }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

 private:
  TreeLock& l_;
};

// ---- Values -----------------------------------------------------------------------------------

bool TakeText(const wchar_t* text, int length, std::wstring* out) {
  // A length of -1 means NUL-terminated text, and any other length counts characters: (L"abcdef",
  // 3) stores "abc". A null text with length 0 or -1 is empty text, while null with a positive
  // length is refused before out is touched.
  if (length < -1 || (!text && length > 0)) return false;
  if (!text) {
    out->clear();
  } else if (length == -1) {
    out->assign(text);
  } else {
    out->assign(text, static_cast<size_t>(length));
  }
  return true;
}

// A number's decimal text, as std::to_wstring writes it, without the wide printf underneath.
void AssignDecimal(std::wstring* out, unsigned long long v, bool negative) {
  // The largest 64-bit value has 20 digits, so 24 places hold it and a sign. Digits are filled in
  // from the end: 305 writes 5, then 0, then 3. The do-while gives 0 its single digit.
  wchar_t buf[24];
  wchar_t* e = buf + 24;
  wchar_t* b = e;
  do {
    *--b = static_cast<wchar_t>(L'0' + v % 10);
    v /= 10;
  } while (v);
  if (negative) *--b = L'-';
  out->assign(b, static_cast<size_t>(e - b));
}
void AssignSigned(std::wstring* out, long long v) {
  // The magnitude is formed in unsigned arithmetic, because the smallest long long has no positive
  // counterpart: -9223372036854775808 becomes 9223372036854775808 without signed overflow.
  AssignDecimal(out, v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v), v < 0);
}

// A plain decimal ("0", or digits without a leading zero, with an optional "-") as a number; false
// for every other text, which takes the variant conversion.
bool PlainDecimal(const std::wstring& text, bool* negative, unsigned long long* value) {
  size_t i = 0;
  *negative = !text.empty() && text[0] == L'-';
  if (*negative) i = 1;
  const size_t digits = text.size() - i;
  // Eighteen digits at most reach 999999999999999999, below the limit of a signed 64-bit number,
  // so neither the sum below nor a later negation can overflow. "007" and "-0" return false here
  // and go to the variant conversion.
  if (digits == 0 || digits > 18 || (text[i] == L'0' && (digits > 1 || *negative))) return false;
  unsigned long long v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < L'0' || text[i] > L'9') return false;
    v = v * 10 + static_cast<unsigned>(text[i] - L'0');
  }
  *value = v;
  return true;
}

// A text converted as a VT_BSTR variant would be, so that node values and loaded attributes follow
// one set of rules.
bool ConvertText(const std::wstring& text, VARTYPE vt, VARIANT* out) {
  bool negative = false;
  unsigned long long u = 0;
  // A quick path for plain numbers. A value outside the asked type breaks out of the switch and
  // takes the full conversion, which then decides the result: "3000000000" is above the VT_I4
  // limit of 2147483647, yet it is returned at once for VT_UI4.
  if ((vt == VT_I4 || vt == VT_UI4 || vt == VT_I8 || vt == VT_UI8) && PlainDecimal(text, &negative, &u)) {
    // Values well inside the type: the conversion's own result, without a BSTR on the way.
    const long long sv = negative ? -static_cast<long long>(u) : static_cast<long long>(u);
    VariantInit(out);
    switch (vt) {
      case VT_I4:
        if (sv < INT32_MIN || sv > INT32_MAX) break;
        out->vt = VT_I4;
        out->lVal = static_cast<LONG>(sv);
        return true;
      case VT_UI4:
        if (negative || u > UINT32_MAX) break;
        out->vt = VT_UI4;
        out->ulVal = static_cast<ULONG>(u);
        return true;
      case VT_I8:
        out->vt = VT_I8;
        out->llVal = sv;
        return true;
      default:
        if (negative) break;
        out->vt = VT_UI8;
        out->ullVal = u;
        return true;
    }
  }
  VARIANT src;
  VariantInit(&src);
  src.vt = VT_BSTR;
  src.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  VariantInit(out);
  HRESULT hr = VariantChangeType(out, &src, 0, vt);
  VariantClear(&src);
  return SUCCEEDED(hr);
}

// One keyed value. isPointer tells which half counts: when set, pointer holds a raw address that
// nothing here owns or frees, and value is empty; otherwise value holds the data and pointer is
// null.
struct Attr {
  std::wstring name;
  _variant_t value;
  bool isPointer = false;
  void* pointer = nullptr;
};

class TextHolder final : public qx::com::ComObject<IUnknown> {
 public:
  explicit TextHolder(std::wstring text) : text_(std::move(text)) {}
  const std::wstring& text() const { return text_; }

 private:
  ~TextHolder() = default;
  std::wstring text_;
};

// ---- Nodes ------------------------------------------------------------------------------------

class Node final : public IXParamNode {
 public:
  Node() = default;

  // Only this file implements the node interface; the type check keeps another's out without a
  // dynamic_cast (one comparison of the type).
  static Node* From(IXParamNode* n) {
    if (!n) return nullptr;
    IXParamNode& r = *n;
    return typeid(r) == typeid(Node) ? static_cast<Node*>(n) : nullptr;
  }

  // Node blocks are kept for reuse by the thread that frees them (a few hundred at most), so a tree
  // built and dropped per message costs no allocator round trip per node.
  static void* operator new(size_t size) {
    FreeList& list = freeList_;
    if (size == sizeof(Node) && list.head) {
      FreeBlock* b = list.head;
      list.head = b->next;
      --list.count;
      return b;
    }
    return ::operator new(size);
  }
  static void operator delete(void* p, size_t size) {
    FreeList& list = freeList_;
    // The block joins the list of the thread that frees it, whichever thread allocated it. With
    // 256 blocks already kept, further ones go straight back to the allocator.
    if (size == sizeof(Node) && list.count < kKeptBlocks) {
      auto* b = static_cast<FreeBlock*>(p);
      b->next = list.head;
      list.head = b;
      ++list.count;
      return;
    }
    ::operator delete(p);
  }

  bool CreateNode(IXParamNode** node) override {
    if (!node) return false;
    *node = new Node;
    return true;
  }
  void SetFlags(DWORD flags) override { flags_ = flags; }
  bool SetName(const wchar_t* name, int length) override { return TakeText(name, length, &name_); }
  // Without a holder, text points into the node's own buffer and is good only until that text
  // changes or the node goes. With one, it points into a copy, and the caller must release the
  // holder when done. False for a valid text pointer means that no value was set, which differs
  // from an empty one.
  bool GetText(const wchar_t** text, int* length, IUnknown** holder) override {
    if (!text || !hasValue_) return false;
    if (holder) {
      auto* h = new TextHolder(text_);
      *text = h->text().c_str();
      if (length) *length = static_cast<int>(h->text().size());
      *holder = h;
    } else {
      *text = text_.c_str();
      if (length) *length = static_cast<int>(text_.size());
    }
    return true;
  }
  bool GetBool(bool* value) override {
    VARIANT v;
    if (!value || !hasValue_ || !ConvertText(text_, VT_BOOL, &v)) return false;
    *value = v.boolVal != 0;
    return true;
  }
  bool GetUInt(UINT* value) override { return Get(VT_UI4, value, &VARIANT::ulVal); }
  bool GetInt(INT* value) override { return Get(VT_I4, value, &VARIANT::lVal); }
  bool GetUInt64(ULONGLONG* value) override { return Get(VT_UI8, value, &VARIANT::ullVal); }
  bool GetInt64(LONGLONG* value) override { return Get(VT_I8, value, &VARIANT::llVal); }
  bool GetULong(ULONG* value) override { return Get(VT_UI4, value, &VARIANT::ulVal); }
  bool GetLong(LONG* value) override { return Get(VT_I4, value, &VARIANT::lVal); }
  bool GetInt32(INT32* value) override { return Get(VT_I4, value, &VARIANT::lVal); }

  // Values are written into the node's own text, reusing its room.
  bool SetText(const wchar_t* text, int length) override {
    if (!TakeText(text, length, &text_)) return false;
    hasValue_ = true;
    return true;
  }
  bool SetBool(BYTE value) override { return Store(value ? L"1" : L"0"); }
  bool SetUInt(UINT value) override { return StoreUnsigned(value); }
  bool SetInt(INT value) override { return StoreSigned(value); }
  // Joins the two halves: low 2 and high 1 store 4294967298.
  bool SetUInt64(ULONG low, ULONG high) override { return StoreUnsigned((static_cast<ULONGLONG>(high) << 32) | low); }
  bool SetInt64(ULONG low, LONG high) override {
    auto u = (static_cast<ULONGLONG>(static_cast<ULONG>(high)) << 32) | low;
    return StoreSigned(static_cast<LONGLONG>(u));
  }
  bool SetULong(ULONG value) override { return StoreUnsigned(value); }
  bool SetLong(LONG value) override { return StoreSigned(value); }

  // Moves a child from wherever it hangs to the end of this node. Refuses a foreign node, the node
  // itself and its ancestors, since a cycle of counted children would never be freed.
  bool AppendChild(IXParamNode* child) override {
    Node* c = From(child);
    if (!c) return false;
    if (c == this) return false;
    // Only a node with children can be an ancestor of this one.
    if (!c->children_.empty()) {
      for (Node* a = parent_; a; a = a->parent_) {
        if (a == c) return false;
      }
    }
    // The new reference comes first: Detach drops the old parent's one, which may be the last. The
    // index is read after Detach, as the child may already be here: appending A to [A, B, C] first
    // leaves [B, C], then puts A at index 2.
    c->AddRef();
    c->Detach();
    c->parent_ = this;
    c->index_ = children_.size();
    children_.push_back(c);
    return true;
  }
  bool GetRootChild(IXParamNode** child) override { return GetFirstChild(child); }
  // Names compare exactly, case included. index counts matching children only, and -1 acts like 0:
  // among a, b, a, the name a with index 1 gives the third child. A null name looks for children
  // whose name is empty.
  bool FindChildByName(IXParamNode** child, const wchar_t* name, int index, DWORD flags) override {
    if (!child || index < -1) return false;
    const wchar_t* want = name ? name : L"";
    int seen = 0;
    for (Node* c : children_) {
      if (c->name_ != want) continue;
      if (index == -1 || seen == index) return Out(c, child);
      ++seen;
    }
    return false;
  }
  bool GetFirstChild(IXParamNode** child) override {
    if (!child || children_.empty()) return false;
    return Out(children_.front(), child);
  }
  bool GetNextSibling(IXParamNode** sibling) override {
    if (!sibling || !parent_ || index_ + 1 >= parent_->children_.size()) return false;
    return Out(parent_->children_[index_ + 1], sibling);
  }
  bool GetNextNamedSibling(IXParamNode** sibling) override {
    if (!sibling || !parent_) return false;
    const auto& list = parent_->children_;
    for (size_t i = index_ + 1; i < list.size(); ++i) {
      if (list[i]->name_ == name_) return Out(list[i], sibling);
    }
    return false;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG r = --refs_;
    if (r == 0) Destroy(this);
    return r;
  }
  bool GetName(const wchar_t** name, int* length) override {
    if (!name) return false;
    *name = name_.c_str();
    if (length) *length = static_cast<int>(name_.size());
    return true;
  }
  LONG GetChildCount() override { return static_cast<LONG>(children_.size()); }

  // Takes the node out of its parent; the parent's reference is handed to the caller's care, so
  // the caller must hold one of its own.
  void Detach() {
    if (!parent_) return;
    auto& list = parent_->children_;
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(index_));
    // Children after the gap move down by one and must be renumbered, or their sibling steps would
    // go astray: taking B from [A, B, C] changes C's index from 2 to 1.
    for (size_t i = index_; i < list.size(); ++i) list[i]->index_ = i;
    parent_ = nullptr;
    index_ = 0;
    Release();
  }

  const std::wstring& name() const { return name_; }
  bool hasValue() const { return hasValue_; }
  const std::wstring& text() const { return text_; }
  const std::vector<Node*>& children() const { return children_; }
  std::vector<Attr>& attrs() { return attrs_; }
  void SetLoadedValue(std::wstring text) { Store(std::move(text)); }
  void SetLoadedName(std::wstring name) { name_ = std::move(name); }

  Attr* FindAttr(const wchar_t* name) {
    for (auto& a : attrs_) {
      if (a.name == name) return &a;
    }
    return nullptr;
  }
  // Finds the value or adds an empty one, which keeps names unique within a node. The reference
  // points into the vector, so another insertion or removal may invalidate it.
  Attr& AttrFor(const wchar_t* name) {
    if (Attr* a = FindAttr(name)) return *a;
    attrs_.push_back(Attr{name, _variant_t(), false, nullptr});
    return attrs_.back();
  }
  void RemoveAttr(const wchar_t* name) {
    for (auto it = attrs_.begin(); it != attrs_.end(); ++it) {
      if (it->name == name) {
        attrs_.erase(it);
        return;
      }
    }
  }

 private:
  ~Node() = default;

  // Without recursion, so that a deep chain of nodes cannot exhaust the stack.
  static void Destroy(Node* n) {
    std::vector<Node*> pending{n};
    while (!pending.empty()) {
      Node* cur = pending.back();
      pending.pop_back();
      // A child that someone else still holds survives as the root of its own subtree, so its link
      // to this dying parent is cleared first. The others join the pending list. A chain of 10000
      // nodes thus needs one pending entry at a time, not 10000 nested calls.
      for (Node* c : cur->children_) {
        c->parent_ = nullptr;
        if (--c->refs_ == 0) pending.push_back(c);
      }
      cur->children_.clear();
      delete cur;
    }
  }

  static bool Out(Node* n, IXParamNode** out) {
    n->AddRef();
    *out = n;
    return true;
  }
  bool Store(std::wstring t) {
    text_ = std::move(t);
    hasValue_ = true;
    return true;
  }
  bool StoreUnsigned(unsigned long long v) {
    AssignDecimal(&text_, v, false);
    hasValue_ = true;
    return true;
  }
  bool StoreSigned(long long v) {
    AssignSigned(&text_, v);
    hasValue_ = true;
    return true;
  }

  struct FreeBlock {
    FreeBlock* next;
  };
  // The thread's kept blocks, handed back to the allocator when the thread ends.
  struct FreeList {
    FreeBlock* head = nullptr;
    int count = 0;
    ~FreeList() {
      while (head) {
        FreeBlock* b = head;
        head = b->next;
        ::operator delete(b);
      }
    }
  };
  static constexpr int kKeptBlocks = 256;
  static thread_local FreeList freeList_;
  template <class T, class M>
  bool Get(VARTYPE vt, T* value, M VARIANT::*member) {
    VARIANT v;
    if (!value || !hasValue_ || !ConvertText(text_, vt, &v)) return false;
    *value = static_cast<T>(v.*member);
    return true;
  }

  std::atomic<ULONG> refs_{1};
  std::wstring name_;
  std::wstring text_;
  bool hasValue_ = false;
  DWORD flags_ = 0;
  std::vector<Attr> attrs_;
  std::vector<Node*> children_;  // one reference each
  // Not counted: a counted link back would form a cycle with children_ and keep both nodes alive.
  // Destroy and Detach null it before the parent can vanish.
  Node* parent_ = nullptr;
  // Position in parent_->children_, meaningful only while parent_ is set.
  size_t index_ = 0;
};

thread_local Node::FreeList Node::freeList_;

struct NodeRef {
  Node* p = nullptr;
  NodeRef() = default;
  explicit NodeRef(Node* n) : p(n) {}  // takes a reference over
  NodeRef(const NodeRef&) = delete;
  NodeRef& operator=(const NodeRef&) = delete;
  ~NodeRef() { reset(); }
  void reset(Node* n = nullptr) {
    Node* old = p;
    p = n;
    if (old) old->Release();
  }
};

// ---- Reading XML ------------------------------------------------------------------------------

HRESULT Build(const pugi::xml_node& x, Node* n, int depth) {
  // The root is at depth 0, so a chain of 513 nested elements still loads and the next level is
  // refused. The error passes up through each level, and the partly built nodes go with their
  // NodeRef holders.
  if (depth > kMaxDepth) return kE_XParamBadXml;
  n->SetLoadedName(FromUtf8(x.name()));
  for (const pugi::xml_attribute& a : x.attributes()) {
    std::wstring name = FromUtf8(a.name());
    Attr& slot = n->AttrFor(name.c_str());  // a repeated name keeps the first value
    // Only a slot just made is VT_EMPTY; a stored value, even an empty text, is a VT_BSTR. When a
    // name comes first with "1" and again with "2", "1" stays.
    if (slot.value.vt == VT_EMPTY) slot.value = _variant_t(FromUtf8(a.value()).c_str());
  }
  std::string text;
  bool hasElements = false, hasText = false;
  for (const pugi::xml_node& c : x.children()) {
    switch (c.type()) {
      case pugi::node_element: {
        hasElements = true;
        IXParamNode* raw = nullptr;
        n->CreateNode(&raw);
        NodeRef child(Node::From(raw));
        n->AppendChild(child.p);
        HRESULT hr = Build(c, child.p, depth + 1);
        if (FAILED(hr)) return hr;
        break;
      }
      case pugi::node_pcdata:
      case pugi::node_cdata:
        hasText = true;
        // Text on both sides of a child element is joined: x before it and y after it give "xy",
        // and the place of the child between them is not kept.
        text += c.value();
        break;
      default:
        break;
    }
  }
  // An element with neither children nor text gets an empty value, so GetText succeeds on it. One
  // that holds only elements gets no value, and GetText returns false.
  if (!hasElements || hasText) n->SetLoadedValue(qx::Utf8ToWideStd(text));
  return S_OK;
}

HRESULT ParseXml(const void* data, size_t size, pugi::xml_encoding encoding, NodeRef* out) {
  pugi::xml_document doc;
  // The flags leave out the one that keeps blank-only text, so indentation between elements does
  // not become a value. Attribute tabs and line breaks turn into blanks and line ends become a
  // single newline, which is why the writer sends such characters as references.
  const unsigned options = pugi::parse_cdata | pugi::parse_escapes | pugi::parse_wconv_attribute | pugi::parse_eol;
  pugi::xml_parse_result r = doc.load_buffer(data, size, options, encoding);
  if (!r) return kE_XParamBadXml;
  pugi::xml_node root = doc.document_element();
  if (!root) return kE_XParamBadXml;
  IXParamNode* raw = new Node;
  NodeRef n(Node::From(raw));
  HRESULT hr = Build(root, n.p, 0);
  if (FAILED(hr)) return hr;
  out->reset(n.p);
  n.p = nullptr;
  return S_OK;
}

// ---- Writing XML ------------------------------------------------------------------------------

bool IsNameStart(wchar_t c) {
  return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || c == L'_' || c == L':' ||
         (static_cast<uint32_t>(c) >= 0xC0 && qx::IsUnicodeScalar(static_cast<char32_t>(c)) && c != 0xD7 && c != 0xF7);
}
bool IsNameChar(wchar_t c) {
  return IsNameStart(c) || (c >= L'0' && c <= L'9') || c == L'-' || c == L'.' || c == 0xB7;
}
bool ValidName(const std::wstring& n) {
  if (n.empty() || !IsNameStart(n[0])) return false;
  for (wchar_t c : n) {
    if (!IsNameChar(c)) return false;
  }
  return true;
}

void AppendCharRef(std::string* out, uint32_t c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "&#%u;", c);
  *out += buf;
}

// Characters XML cannot carry raw (controls) travel as character references; a NUL or a value
// that is no Unicode scalar becomes U+FFFD.
void AppendEscaped(std::string* out, const std::wstring& s, bool attribute) {
  bool allSpace = !s.empty();
  for (wchar_t ch : s) {
    if (ch != L' ' && ch != L'\t' && ch != L'\n' && ch != L'\r') allSpace = false;
  }
  out->reserve(out->size() + s.size());
  const bool plainSpace = !(allSpace && !attribute);
  for (size_t i = 0; i < s.size();) {
    // Printable ASCII that needs no reference: copied as it is.
    const wchar_t w = s[i];
    if (w >= 0x20 && w < 0x7F && w != L'&' && w != L'<' && w != L'>' && w != L'"' && plainSpace) {
      out->push_back(static_cast<char>(w));
      ++i;
      continue;
    }
    // Pairs held as two units join, other non-characters become U+FFFD (the codec's rule).
    const char32_t c = qx::NextWideChar(s.data(), s.size(), &i);
    switch (c) {
      case '&': *out += "&amp;"; continue;
      case '<': *out += "&lt;"; continue;
      case '>': *out += "&gt;"; continue;
      case '"':
        if (attribute) {
          *out += "&quot;";
          continue;
        }
        break;
      default:
        break;
    }
    // A text of blanks alone would be taken for formatting when read back.
    if (allSpace && !attribute) {
      AppendCharRef(out, c);
      continue;
    }
    // A carriage return needs a reference everywhere, and a tab or newline needs one inside an
    // attribute, because the reader would change the raw character: a tab in an attribute goes out
    // as &#9; and comes back as a tab.
    if (c == 0) {
      qx::AppendUtf8(*out, 0xFFFD);
    } else if (c == '\r' || ((c == '\t' || c == '\n') && attribute) || (c < 0x20 && c != '\t' && c != '\n')) {
      AppendCharRef(out, c);
    } else {
      qx::AppendUtf8(*out, c);
    }
  }
}

struct WriteForm {
  std::string indent;
  std::string lineBreak;
};

std::wstring AttrText(const Attr& a, bool* saved) {
  *saved = false;
  // Addresses and objects have no text form, and a value that does not convert has none either;
  // saved stays false and the writer leaves the attribute out without failing.
  if (a.isPointer || a.value.vt == VT_UNKNOWN || a.value.vt == VT_DISPATCH) return {};
  VARIANT v;
  VariantInit(&v);
  if (FAILED(VariantChangeType(&v, &a.value, 0, VT_BSTR))) return {};
  std::wstring t(v.bstrVal ? v.bstrVal : L"", SysStringLen(v.bstrVal));
  VariantClear(&v);
  *saved = true;
  return t;
}

// A valid name in UTF-8 (ASCII names, the common ones, character by character).
void AppendName(std::string* out, const std::wstring& name) {
  for (size_t i = 0; i < name.size();) {
    if (static_cast<uint32_t>(name[i]) < 0x80) out->push_back(static_cast<char>(name[i++]));
    else qx::AppendUtf8(*out, qx::NextWideChar(name.data(), name.size(), &i));
  }
}

// Writes one element and, by calling itself, its children. On failure out is left half written, so
// Serialize builds in its own string and passes it on only when the whole tree has been written.
HRESULT WriteElement(std::string* out, Node* n, const WriteForm& form, int depth, bool inlineForm) {
  if (depth > kMaxDepth) return E_INVALIDARG;
  static const std::wstring kUnnamed(kUnnamedElement);
  static const std::string kNoBreak;
  const std::wstring& name = n->name().empty() ? kUnnamed : n->name();
  if (!ValidName(name)) return kE_XParamBadName;
  auto pad = [&] {
    if (!inlineForm)
      for (int i = 0; i < depth; ++i) *out += form.indent;
  };
  const std::string& eol = inlineForm ? kNoBreak : form.lineBreak;
  // Depth 2 with a two-blank indent starts the line with four blanks; inline elements get neither
  // padding nor a line break, and neither do their descendants.
  pad();
  *out += '<';
  AppendName(out, name);
  for (const Attr& a : n->attrs()) {
    bool saved = false;
    std::wstring text = AttrText(a, &saved);
    // Skipped before the name check, so a pointer stored under a name that XML does not allow
    // cannot make the save fail.
    if (!saved) continue;
    if (!ValidName(a.name)) return kE_XParamBadName;
    *out += ' ';
    AppendName(out, a.name);
    *out += "=\"";
    AppendEscaped(out, text, true);
    *out += '"';
  }
  const auto& kids = n->children();
  // An empty value is written like no value, so a childless node closes itself at once and comes
  // back with an empty text.
  bool hasText = n->hasValue() && !n->text().empty();
  if (!hasText && kids.empty()) {
    *out += "/>";
    *out += eol;
    return S_OK;
  }
  *out += '>';
  if (hasText) AppendEscaped(out, n->text(), false);
  if (!kids.empty()) {
    // Mixed content stays on one line: formatting blanks would join the text when read back.
    bool childInline = inlineForm || hasText;
    if (!childInline) *out += eol;
    for (Node* c : kids) {
      HRESULT hr = WriteElement(out, c, form, depth + 1, childInline);
      if (FAILED(hr)) return hr;
    }
    if (!childInline) pad();
  }
  *out += "</";
  AppendName(out, name);
  *out += '>';
  *out += eol;
  return S_OK;
}

// Null and empty pass. Other characters are refused because indent and line break land between
// tags, where a reader would take them for text.
bool OnlyBlanks(const wchar_t* s) {
  for (; s && *s; ++s) {
    if (*s != L' ' && *s != L'\t' && *s != L'\r' && *s != L'\n') return false;
  }
  return true;
}

// Compared in place, without a lowered copy.
bool IsUtf8Name(const wchar_t* s) {
  if (!s || !*s) return true;
  auto is = [s](const wchar_t* want) {
    size_t i = 0;
    for (; want[i]; ++i)
      if (!s[i] || std::towlower(s[i]) != static_cast<wint_t>(want[i])) return false;
    return s[i] == 0;
  };
  return is(L"utf-8") || is(L"utf8");
}

HRESULT Serialize(Node* root, LPCWSTR indent, LPCWSTR lineBreak, LPCWSTR encoding, std::string* out) {
  if (!OnlyBlanks(indent) || !OnlyBlanks(lineBreak) || !IsUtf8Name(encoding)) return E_INVALIDARG;
  WriteForm form{qx::WideToUtf8Std(indent ? indent : L""), qx::WideToUtf8Std(lineBreak ? lineBreak : L"")};
  std::string s = "<?xml version=\"1.0\" encoding=\"";
  s += (encoding && *encoding) ? qx::WideToUtf8Std(encoding) : std::string("utf-8");
  s += "\"?>";
  s += form.lineBreak;
  HRESULT hr = WriteElement(&s, root, form, 0, false);
  if (FAILED(hr)) return hr;
  *out = std::move(s);
  return S_OK;
}

HRESULT LastErrorResult() {
  DWORD e = GetLastError();
  // An error of 0 would convert to S_OK and pass a failure off as success, hence E_FAIL. Call this
  // straight after the failed operation, before another call can replace the thread's last error.
  return e ? HRESULT_FROM_WIN32(e) : E_FAIL;
}

// ---- The tree ---------------------------------------------------------------------------------

class XParamTree final : public IXParam, public IXmlElement {
 public:
  // Adds its own reference, so the caller keeps the one it came with. The lock is shared by the
  // views of a document: GetChild makes another XParamTree over the child with the same lock_.
  XParamTree(std::shared_ptr<TreeLock> lock, Node* root) : lock_(std::move(lock)) {
    root->AddRef();
    root_.reset(root);
  }

  HRESULT QueryInterface(REFIID iid, void** ppv) override {
    if (!ppv) return E_POINTER;
    // Both base interfaces contain an IUnknown. Giving out the IXParam one for every IUnknown
    // request keeps that pointer the same, which COM callers compare to tell objects apart.
    if (iid == IID_IUnknown || iid == IID_IXParam) {
      *ppv = static_cast<IXParam*>(this);
    } else if (iid == IID_IXmlElement) {
      *ppv = static_cast<IXmlElement*>(this);
    } else {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG r = --refs_;
    if (r == 0) delete this;
    return r;
  }

  // Keyed values.
  HRESULT GetIntByName(LPCWSTR name, INT* value) override {
    return GetConverted(name, value, VT_I4, [](const VARIANT& v, INT* out) { *out = v.lVal; });
  }
  HRESULT SetIntByName(LPCWSTR name, INT value) override { return Set(name, _variant_t(value, VT_I4)); }
  HRESULT GetPointerByName(LPCWSTR name, void** value) override {
    if (!name) return E_INVALIDARG;
    if (!value) return E_POINTER;
    Guard g(*lock_);
    Attr* a = root_.p->FindAttr(name);
    if (!a) return kE_XParamNoValue;
    if (!a->isPointer) return DISP_E_TYPEMISMATCH;
    *value = a->pointer;
    return S_OK;
  }
  HRESULT SetPointerByName(LPCWSTR name, void* value) override {
    if (!name) return E_INVALIDARG;
    Guard g(*lock_);
    Attr& a = root_.p->AttrFor(name);
    // Releases the object or text that the name held before. A null pointer is stored too; it does
    // not remove the name.
    a.value.Clear();
    a.isPointer = true;
    a.pointer = value;
    return S_OK;
  }
  HRESULT GetByteByName(LPCWSTR name, BYTE* value) override {
    return GetConverted(name, value, VT_UI1, [](const VARIANT& v, BYTE* out) { *out = v.bVal; });
  }
  HRESULT SetBoolByName(LPCWSTR name, VARIANT_BOOL value) override {
    return Set(name, _variant_t(static_cast<short>(value ? VARIANT_TRUE : VARIANT_FALSE), VT_BOOL));
  }
  HRESULT SetObjectByName(LPCWSTR name, IUnknown* value) override {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_UNKNOWN;
    v.punkVal = value;  // copied (and AddRef'd) by Set
    return Set(name, v);
  }
  HRESULT GetObjectByName(LPCWSTR name, IUnknown** value) override {
    if (!name) return E_INVALIDARG;
    if (!value) return E_POINTER;
    Guard g(*lock_);
    Attr* a = root_.p->FindAttr(name);
    if (!a) return kE_XParamNoValue;
    if (a->isPointer || (a->value.vt != VT_UNKNOWN && a->value.vt != VT_DISPATCH)) return DISP_E_TYPEMISMATCH;
    IUnknown* p = a->value.punkVal;
    // The caller gets a reference of its own, taken under the lock before another thread can
    // replace the value. A stored null object succeeds with a null result.
    if (p) p->AddRef();
    *value = p;
    return S_OK;
  }
  HRESULT GetStringByName(LPCWSTR name, BSTR* value) override {
    return GetConverted(name, value, VT_BSTR, [](const VARIANT& v, BSTR* out) {
      *out = SysAllocStringLen(v.bstrVal, SysStringLen(v.bstrVal));
    });
  }
  HRESULT SetStringByName(LPCWSTR name, LPCWSTR value) override {
    return Set(name, _variant_t(value ? value : L""));
  }
  HRESULT GetValueByName(LPCWSTR name, VARIANT* value) override {
    if (!name) return E_INVALIDARG;
    if (!value) return E_POINTER;
    // Clears what the caller's variant held, so it must have been initialised; after a missing
    // name it is VT_EMPTY.
    VariantClear(value);
    Guard g(*lock_);
    Attr* a = root_.p->FindAttr(name);
    if (!a) return kE_XParamNoValue;
    if (a->isPointer) return DISP_E_TYPEMISMATCH;
    return VariantCopy(value, &a->value);
  }
  HRESULT SetValueByName(LPCWSTR name, const VARIANT& value) override { return Set(name, value); }

  // The node methods take no lock themselves. A caller that walks or edits nodes while other
  // threads use the tree needs to hold Lock() around that work.
  HRESULT GetRoot(IXParamNode** root) override {
    if (!root) return E_POINTER;
    Guard g(*lock_);
    root_.p->AddRef();
    *root = root_.p;
    return S_OK;
  }
  HRESULT SetRoot(IXParamNode* root) override {
    if (!root) return E_POINTER;
    Node* n = Node::From(root);
    if (!n) return E_INVALIDARG;
    Guard g(*lock_);
    // The new reference must come before Detach, which releases the old parent's. n may also lie
    // inside the present tree; it is cut out first and survives when reset releases the old root.
    n->AddRef();
    n->Detach();
    root_.reset(n);
    return S_OK;
  }

  HRESULT Lock() override {
    lock_->lock();
    return S_OK;
  }
  HRESULT Unlock() override { return lock_->unlock() ? S_OK : E_UNEXPECTED; }

  HRESULT LoadFromFile(LPCWSTR path) override {
    if (!path || !*path) return E_INVALIDARG;
    std::string bytes;
    if (!qx::ReadFileBytes(path, &bytes)) return LastErrorResult();
    return LoadBytes(bytes.data(), bytes.size(), pugi::encoding_auto);
  }
  HRESULT SaveToFile(LPCWSTR path, LPCWSTR indent, LPCWSTR lineBreak, LPCWSTR encoding) override {
    if (!path || !*path) return E_INVALIDARG;
    std::string bytes;
    // Only the conversion to bytes runs under the lock; the file is written afterwards from that
    // snapshot, so slow storage does not hold up other users of the tree.
    HRESULT hr = SaveBytes(indent, lineBreak, encoding, &bytes);
    if (FAILED(hr)) return hr;
    if (!qx::WriteFileAtomic(path, bytes)) return LastErrorResult();
    return S_OK;
  }

  // The root element.
  HRESULT GetName(BSTR* name) override {
    if (!name) return E_POINTER;
    Guard g(*lock_);
    const std::wstring& n = root_.p->name();
    *name = SysAllocStringLen(n.data(), static_cast<UINT>(n.size()));
    return S_OK;
  }
  bool GetAttribute(LPCWSTR name, BSTR* value) override {
    if (!name) return false;
    BSTR text = nullptr;
    if (FAILED(GetStringByName(name, &text))) return false;
    if (value) *value = text;
    else SysFreeString(text);
    return true;
  }
  HRESULT SetAttribute(LPCWSTR name, LPCWSTR value) override { return SetStringByName(name, value); }
  HRESULT GetChild(LPCWSTR name, LONG index, IXmlElement** child) override {
    if (!child) return E_POINTER;
    *child = nullptr;
    if (index < -1) return E_INVALIDARG;
    Guard g(*lock_);
    const bool any = !name || !*name;
    LONG seen = 0;
    for (Node* c : root_.p->children()) {
      if (!any && c->name() != name) continue;
      // An index of -1 or 0 takes the first match; a higher one counts matches, or all children
      // when no name is given.
      if (index <= 0 ? true : seen == index) {
        *child = new XParamTree(lock_, c);
        return S_OK;
      }
      ++seen;
    }
    return S_FALSE;
  }
  HRESULT GetChildCount(LONG* count) override {
    if (!count) return E_POINTER;
    Guard g(*lock_);
    *count = root_.p->GetChildCount();
    return S_OK;
  }

  HRESULT LoadBytes(const void* data, size_t size, pugi::xml_encoding encoding) {
    NodeRef n;
    // Parsing needs no lock, as it works on a new tree. A bad document returns before the root is
    // touched, so the old content stays.
    HRESULT hr = ParseXml(data, size, encoding, &n);
    if (FAILED(hr)) return hr;
    Guard g(*lock_);
    root_.reset(n.p);
    n.p = nullptr;
    return S_OK;
  }
  HRESULT SaveBytes(LPCWSTR indent, LPCWSTR lineBreak, LPCWSTR encoding, std::string* out) {
    Guard g(*lock_);
    return Serialize(root_.p, indent, lineBreak, encoding, out);
  }

 private:
  ~XParamTree() {
    // Nodes may be shared with other views of the same document: drop ours under its lock.
    Guard g(*lock_);
    root_.reset();
  }

  HRESULT Set(LPCWSTR name, const VARIANT& value) {
    if (!name) return E_INVALIDARG;
    Guard g(*lock_);
    // The way to delete a keyed value: pass an empty variant. Removing an unknown name still
    // succeeds.
    if (value.vt == VT_EMPTY) {
      root_.p->RemoveAttr(name);
      return S_OK;
    }
    _variant_t copy;
    // The copy is made before the slot is found or added, so a failed copy leaves the old value in
    // place and creates no empty entry.
    HRESULT hr = VariantCopy(&copy, &value);
    if (FAILED(hr)) return hr;
    Attr& a = root_.p->AttrFor(name);
    a.isPointer = false;
    a.pointer = nullptr;
    a.value = std::move(copy);
    return S_OK;
  }

  template <class T, class Fn>
  HRESULT GetConverted(LPCWSTR name, T* value, VARTYPE vt, Fn assign) {
    if (!name) return E_INVALIDARG;
    if (!value) return E_POINTER;
    Guard g(*lock_);
    Attr* a = root_.p->FindAttr(name);
    if (!a) return kE_XParamNoValue;
    if (a->isPointer || a->value.vt == VT_UNKNOWN || a->value.vt == VT_DISPATCH) return DISP_E_TYPEMISMATCH;
    VARIANT v;
    VariantInit(&v);
    // Converts into a temporary and leaves the stored value and its type alone. An attribute
    // loaded from a file is text, so "42" gives GetIntByName 42, while "300" overflows a byte and
    // the caller of GetByteByName gets the conversion's error.
    HRESULT hr = VariantChangeType(&v, &a->value, 0, vt);
    if (FAILED(hr)) return hr;
    assign(v, value);
    VariantClear(&v);
    return S_OK;
  }

  std::atomic<ULONG> refs_{1};
  std::shared_ptr<TreeLock> lock_;
  NodeRef root_;
};

// Byte loading and saving need XParamTree's own methods, so another implementation of IXParam
// gives null and its caller E_INVALIDARG.
XParamTree* TreeOf(IXParam* p) {
  if (!p) return nullptr;
  IXParam& r = *p;
  return typeid(r) == typeid(XParamTree) ? static_cast<XParamTree*>(p) : nullptr;
}

[[maybe_unused]] const bool kRegistered = [] {
  qx::zqcore::SetXParamFactory([](IXParam** p) { return qx::zqcore::NewXParam(p); });
  return true;
}();

}  // namespace

namespace qx::zqcore {

HRESULT NewXParam(IXParam** param) {
  if (!param) return E_POINTER;
  // The node starts with one reference and the tree adds its own; the Release below drops the
  // first, leaving the tree as sole owner.
  Node* root = new Node;
  *param = new XParamTree(std::make_shared<TreeLock>(), root);
  root->Release();
  return S_OK;
}

HRESULT LoadXParamFromBytes(IXParam* param, const void* data, size_t size) {
  if (!param || (!data && size)) return E_POINTER;
  XParamTree* t = TreeOf(param);
  if (!t) return E_INVALIDARG;
  // Null data with size 0 is read as an empty document, which has no root element and so fails
  // with kE_XParamBadXml.
  return t->LoadBytes(data ? data : "", size, pugi::encoding_auto);
}

HRESULT SaveXParamToBytes(IXParam* param, LPCWSTR indent, LPCWSTR lineBreak, LPCWSTR encoding, std::string* bytes) {
  if (!param || !bytes) return E_POINTER;
  XParamTree* t = TreeOf(param);
  if (!t) return E_INVALIDARG;
  return t->SaveBytes(indent, lineBreak, encoding, bytes);
}

}  // namespace qx::zqcore
