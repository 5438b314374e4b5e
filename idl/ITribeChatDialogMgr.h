// The chat dialog manager of tribe chats (coclass TribeChatDialogMgr), in type-library order
// (dispatch ids 1, 2, 7, 8, 13, 14, 15, 17, 26, 27, 28).
#pragma once
#include <string>

#include "platform/com/oaidl.h"
#include "platform/com/oleauto.h"
#include "platform/ui/uidefs.h"

// One advert of the tribe billboard, as the dialogs receive it.
struct TribeAdvert {
  std::wstring advs_id;
  std::wstring advs_text;
  std::wstring advs_url;
  std::wstring pub_time;  // "%Y-%m-%d %H:%M:%S", the date alone, or empty (no start)
  std::wstring exp_time;  // the same forms (empty: no end)
  ULONG priority = 0;
  ULONG show_time = 3;
  bool operator==(const TribeAdvert&) const = default;
};

struct ITribeChatDialogMgr : IDispatch {
  // pUserId: a tribe message object naming the tribe. With ppChatDialog null only asks whether a
  // dialog hosts the tribe (S_OK) or not (S_FALSE). nFlags 0 shows the dialog (hidden when
  // bMinimize is VARIANT_TRUE); other flags only find or open it.
  virtual HRESULT GetChatDialog(IUnknown* pUserId, ULONG nFlags, VARIANT_BOOL bMinimize,
                                IUnknown** ppChatDialog) = 0;                      // [1]
  // The dialog closes: it leaves the list.
  virtual HRESULT DestroyChatDialog(IUnknown* pUser) = 0;                           // [2]
  virtual HRESULT GetSendIMShortcutKey(LONG* pKey) = 0;                             // [7]
  // 0 or 1.
  virtual HRESULT SetSendIMShortcutKey(LONG nKey) = 0;                              // [8]
  virtual HRESULT GetActiveChatDialog(BSTR* pUserId, IUnknown** ppAdapter) = 0;     // [13]
  // The dialog hosting the tribe; E_FAIL when none does.
  virtual HRESULT FindChatDialog(BSTR bstrContactID, IUnknown** ppChatDialog) = 0;  // [14]
  virtual HRESULT FindChatDialogByHWND(HWND hWnd, IUnknown** ppChatDialog) = 0;     // [15]
  virtual HRESULT PostUnHandleEvents(BSTR bstrContactID) = 0;                       // [17]
  virtual HRESULT GetChatDlgCount(LONG* plValue) = 0;                               // [26]
  // A randomly chosen advert that is valid now; E_FAIL (record untouched) when there is none.
  // Takes a typed pointer: a pointer carried in a 32-bit number is not safe.
  virtual HRESULT GetAdvItem(TribeAdvert* pAdvert) = 0;                             // [27]
  // A dialog showed an advert.
  virtual HRESULT AddPageViewCount() = 0;                                           // [28]
};
QX_DEFINE_IID(ITribeChatDialogMgr, "049E481B-26AC-4AD0-86A4-54FBE6E87985");
#define IID_ITribeChatDialogMgr __uuidof(ITribeChatDialogMgr)

struct TribeChatDialogMgr;
QX_DEFINE_IID(TribeChatDialogMgr, "DE3A9B16-6998-4564-8122-4AD6A1943905");
#define CLSID_TribeChatDialogMgr __uuidof(TribeChatDialogMgr)
