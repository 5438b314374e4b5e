// The client's UI-units library ("ZURAVovod.dll", here ZURAVovod.so in the version folder): the
// rows of the contact-style lists. "CreateContactListViewItem" makes a row of kind 32 (add-friend
// request), 33 (tribe) or 34 (instant messages); other kinds give null. "CreateUserSearchlistItem"
// makes a saved-account row, whose delete icon (its part "delete") posts "ims.ui.icon.clicked"
// with the row's account and the icon 2.
#include <atomic>
#include <map>
#include <string>

#include "platform/com/com.h"
#include "platform/modules/module_support.h"
#include "platform/ui/superlist.h"
#include "platform/zqcore/msgbus.h"
#include "platform/zqcore/zqcore.h"

namespace {

// Keeps the state of one list row behind COM interfaces: setters copy incoming strings, and string
// getters hand back fresh allocations through the Out helpers. The base row counts its own
// references and deletes itself when the count reaches zero; the saved-account row derives from it
// and adds clicks on parts. Such a click goes from OnPartClick to PostIconClicked, which takes the
// account from the row's item text and posts it on the default bus. The reference count is atomic,
// but the other fields are read and written without a lock.
std::wstring Text(BSTR b) { return b ? std::wstring(b, SysStringLen(b)) : std::wstring(); }

// A string result is a new BSTR that the caller frees with SysFreeString. The explicit length
// keeps embedded nulls, as SysStringLen does on the way in.
HRESULT Out(const std::wstring& s, BSTR* out) {
  if (!out) return E_POINTER;
  *out = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
  return S_OK;
}

HRESULT Out(LONG v, LONG* out) {
  if (!out) return E_POINTER;
  *out = v;
  return S_OK;
}

class ContactListRow : public ISuperListItem, public ISuperListItemDataExt {
 public:
  explicit ContactListRow(LONG kind) : kind_(kind) {}

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // IUnknown is answered with the ISuperListItem side, so the identity pointer is the same
    // whichever interface is asked for it.
    if (riid == IID_IUnknown || riid == __uuidof(ISuperListItem)) {
      *ppv = static_cast<ISuperListItem*>(this);
    } else if (riid == __uuidof(ISuperListItemDataExt)) {
      *ppv = static_cast<ISuperListItemDataExt*>(this);
    } else {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG n = --refs_;
    // The destructor is virtual, so a derived row is destroyed whole from here. The count is
    // returned from the local n because refs_ no longer exists after the delete.
    if (n == 0) delete this;
    return n;
  }

  // ISuperListItem
  HRESULT GetItemType(LONG* kind) override { return Out(kind_, kind); }
  HRESULT SetItemId(BSTR id) override {
    id_ = Text(id);
    return S_OK;
  }
  HRESULT GetItemId(BSTR* id) override { return Out(id_, id); }
  HRESULT GetDataParam(IXParam** param) override {
    if (!param) return E_POINTER;
    *param = data_;
    // An unset parameter is not a failure: the caller gets null and S_FALSE and has nothing to
    // release. Otherwise the reference added below belongs to the caller.
    if (!data_) return S_FALSE;
    data_->AddRef();
    return S_OK;
  }
  HRESULT SetDataParam(IXParam* param) override {
    // The smart pointer references the new object and releases the old one, so this needs none of
    // the manual counting that node_ does.
    data_ = param;
    return S_OK;
  }
  HRESULT GetNodeData(CM_LIST_NODE::_ICMListNodeData** data) override {
    if (!data) return E_POINTER;
    *data = node_;
    if (!node_) return S_FALSE;
    node_->AddRef();
    return S_OK;
  }
  HRESULT SetNodeData(CM_LIST_NODE::_ICMListNodeData* data) override {
    // The new node is referenced before the old one is released, so setting the same node again
    // cannot drop its last reference in between. Null just clears the node.
    if (data) data->AddRef();
    if (node_) node_->Release();
    node_ = data;
    return S_OK;
  }
  HRESULT GetItemRect(RECT* rect) override {
    if (!rect) return E_POINTER;
    *rect = rect_;
    return S_OK;
  }
  HRESULT SetItemRect(const RECT* rect) override {
    if (!rect) return E_POINTER;
    rect_ = *rect;
    return S_OK;
  }
  HRESULT SetItemText(BSTR text) override {
    itemText_ = Text(text);
    return S_OK;
  }
  HRESULT GetItemText(BSTR* text) override { return Out(itemText_, text); }
  HRESULT GetItemState(LONG* state) override { return Out(state_, state); }
  HRESULT SetItemState(LONG state) override {
    state_ = state;
    return S_OK;
  }

  // ISuperListItemDataExt
  HRESULT SetPicture(BSTR path, LONG) override {
    picture_ = Text(path);
    return S_OK;
  }
  HRESULT SetTitle(BSTR title) override {
    title_ = Text(title);
    return S_OK;
  }
  HRESULT SetDescription(BSTR text) override {
    text_ = Text(text);
    return S_OK;
  }
  HRESULT SetUnreadCount(LONG count) override {
    count_ = count;
    return S_OK;
  }
  HRESULT SetSpecialAttention(LONG flag) override {
    concern_ = flag;
    return S_OK;
  }
  HRESULT SetAtMe(LONG flag) override {
    atMe_ = flag;
    return S_OK;
  }
  HRESULT GetPicture(BSTR* path) override { return Out(picture_, path); }
  HRESULT GetTitle(BSTR* title) override { return Out(title_, title); }
  HRESULT GetDescription(BSTR* text) override { return Out(text_, text); }
  HRESULT GetUnreadCount(LONG* count) override { return Out(count_, count); }
  HRESULT GetSpecialAttention(LONG* flag) override { return Out(concern_, flag); }
  HRESULT GetAtMe(LONG* flag) override { return Out(atMe_, flag); }
  HRESULT SetStateBackground(LONG state, ULONG colour, BSTR image, BSTR, BSTR, LONG) override {
    // There is one entry per state: a second call for the same state replaces both its colour and
    // its image.
    backgrounds_[state] = {colour, Text(image)};
    return S_OK;
  }

 protected:
  virtual ~ContactListRow() {
    if (node_) node_->Release();
  }
  const std::wstring& ItemText() const { return itemText_; }

 private:

  // Starts at 1, so a new row already carries its creator's reference and the factories return it
  // without AddRef.
  std::atomic<ULONG> refs_{1};
  LONG kind_;
  std::wstring id_;
  IXParamPtr data_;
  CM_LIST_NODE::_ICMListNodeData* node_ = nullptr;
  std::wstring picture_, title_, text_;
  LONG count_ = 0, concern_ = 0, atMe_ = 0;
  RECT rect_{};
  std::wstring itemText_;
  LONG state_ = 0;
  struct Background {
    ULONG colour;
    std::wstring image;
  };
  std::map<LONG, Background> backgrounds_;
};

constexpr LONG kUserSearchRowKind = 0;
constexpr LONG kDeleteIcon = 2;

// A saved account under the login page's account box: the account and a delete icon.
class UserSearchRow final : public ContactListRow, public ISuperListItemPart {
 public:
  UserSearchRow() : ContactListRow(kUserSearchRowKind) {}

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (ppv && riid == __uuidof(ISuperListItemPart)) {
      *ppv = static_cast<ISuperListItemPart*>(this);
      AddRef();
      return S_OK;
    }
    // Everything but the part interface goes to the base, including a null ppv, which gets
    // E_POINTER there.
    return ContactListRow::QueryInterface(riid, ppv);
  }
  // ISuperListItemPart brings its own AddRef and Release; these overrides send calls through
  // either base to the single count in ContactListRow.
  ULONG AddRef() override { return ContactListRow::AddRef(); }
  ULONG Release() override { return ContactListRow::Release(); }

  HRESULT OnPartClick(LPCWSTR part, BOOL* handled) override {
    if (!handled) return E_POINTER;
    *handled = FALSE;
    // A null or different part name leaves handled FALSE with S_OK; the comparison is exact, case
    // included.
    if (!part || std::wstring(part) != L"delete") return S_OK;
    *handled = TRUE;
    // A failed post shows only in the HRESULT; handled stays TRUE.
    return PostIconClicked();
  }

 private:
  HRESULT PostIconClicked() {
    IZqCore* core = nullptr;
    if (FAILED(GetZqCore(&core)) || !core) return E_FAIL;
    IMessageBus* bus = nullptr;
    HRESULT hr = core->GetDefaultBus(&bus);
    core->Release();
    // A success code without a bus must not reach the caller as success, so it becomes E_FAIL.
    if (FAILED(hr) || !bus) return FAILED(hr) ? hr : E_FAIL;
    IXParam* param = nullptr;
    hr = qx::zqcore::NewXParam(&param);
    if (SUCCEEDED(hr) && param) {
      // The account is whatever SetItemText last stored; a row whose text was never set sends an
      // empty string.
      param->SetStringByName(L"bszContactID", ItemText().c_str());
      param->SetIntByName(L"bszIconName", kDeleteIcon);
      BSTR name = SysAllocString(L"ims.ui.icon.clicked");
      hr = bus->Post(name, param, nullptr, 1);
      SysFreeString(name);
      param->Release();
    }
    bus->Release();
    return hr;
  }
};

}  // namespace

// (row kind, parent) -> a new row with one reference for the caller, as ISuperListItem*.
QX_MODULE_EXPORT void* CreateContactListViewItem(LONG_PTR kind, LONG_PTR /*parent*/) {
  // The full-width value is checked before it is narrowed to LONG: 0x100000020, whose low 32 bits
  // are 32, is refused instead of passing as kind 32.
  if (kind != kSuperListKindAddFriend && kind != kSuperListKindTribe && kind != kSuperListKindInstantMessage)
    return nullptr;
  // The cast has to come before the conversion to void*, since a row has several bases at
  // different addresses and the caller reads the result as ISuperListItem*.
  return static_cast<ISuperListItem*>(new ContactListRow(static_cast<LONG>(kind)));
}

// () -> a new saved-account row with one reference for the caller, as ISuperListItem*.
QX_MODULE_EXPORT void* CreateUserSearchlistItem() { return static_cast<ISuperListItem*>(new UserSearchRow()); }

// The list configuration: nothing to load here; non-zero says it is in place.
QX_MODULE_EXPORT LONG_PTR LoadContactListConfig(LONG_PTR /*argument*/) { return 1; }
