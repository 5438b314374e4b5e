// Opening chat dialogs, message boxes captioned with UI texts, and collecting pending friend
// requests and unread tribe messages from the client's message-box service.
//
// The chat dialog managers are this layer's ChatDialogMgr and TribeChatDialogMgr objects, reached
// through the core runtime by class id; the message-box service (the store of unhandled messages,
// not message-box windows), the tribe service and the tribe message object belong to other modules
// of the client (platform/services/tribestore.h).
#pragma once
#include <string>
#include <vector>

#include "idl/IChatDialogMgr.h"
#include "idl/ITribeChatDialogMgr.h"
#include "platform/base/cstring.h"
#include "platform/com/com.h"
#include "platform/services/netpacket.h"
#include "platform/services/qxparams_im.h"
#include "platform/services/tribestore.h"
#include "platform/ui/uiinterfaces.h"

_COM_SMARTPTR_TYPEDEF(IChatDialogMgr, __uuidof(IChatDialogMgr));
_COM_SMARTPTR_TYPEDEF(ITribeChatDialogMgr, __uuidof(ITribeChatDialogMgr));
_COM_SMARTPTR_TYPEDEF(IMessageBoxService, __uuidof(IMessageBoxService));
_COM_SMARTPTR_TYPEDEF(ITribeService, __uuidof(ITribeService));
_COM_SMARTPTR_TYPEDEF(ITribe, __uuidof(ITribe));
_COM_SMARTPTR_TYPEDEF(ITribeMsgObject, __uuidof(ITribeMsgObject));

// ---- message boxes --------------------------------------------------------------------------------

// A box on the owner (released afterwards) with the caption looked up by key in the default text
// table; the answer (IDOK, ...).
int UiTextMessageBox(const _bstr_t& captionKey, const CString& text, IUIComponentPtr owner, UINT flags);

// ---- chat dialogs ---------------------------------------------------------------------------------

// A request to open a contact's chat. The flags are VARIANT_BOOL values held in 32-bit words.
struct ChatOpenRequest {
  explicit ChatOpenRequest(const CString& id) : contactId(id) {}
  CString contactId;
  INT32 bMinimize = 0;
  INT32 bActive = 1;
  LONG nEServiceLeftTab = 0;
  INT32 bCheckBlackList = 1;  // 0: the manager does not check, the dialog is asked to afterwards
  ULONG nFlags = 0;
  IUnknown* pParam = nullptr;  // not owned
};

// A request to open a tribe's chat.
struct TribeChatOpenParam {
  static constexpr LONG kKeepEServiceTab = 6;
  explicit TribeChatOpenParam(const CString& id) : tribeId(id) {}
  CString tribeId;
  CString tabId;               // empty: the tab stays as it is
  INT32 bMinimize = 0;         // only its low byte counts
  LONG nEServiceLeftTab = 0;   // kKeepEServiceTab: the e-service dialog's left tab is not switched
  LONG nUnreadCount = -1;      // below 0: the dialog's count is not set
};

// The chat dialog manager's GetChatDialog for the request; its HRESULT (E_FAIL when the manager
// cannot be had). The dialog's adapter goes to `adapter`.
HRESULT OpenChatDialogByRequest(const ChatOpenRequest& request, IUIAdapterPtr& adapter);
HRESULT OpenChatDialogAndRelease(const ChatOpenRequest& request);
HRESULT OpenChatDlg(const CString& contactId);

// A new tribe message object; a failure raises zq::ComErrEx.
ITribeMsgObjectPtr CreateTribeMsgObject();
// IChatDialogMgr::SwitchEServiceDlgLeftTab; E_FAIL when the manager cannot be had.
HRESULT SwitchEServiceLeftTab(LONG tab);

// The tribe chat dialog manager's GetChatDialog for the tribe: E_INVALIDARG for a tribe id the
// tribe message object does not accept, E_UNEXPECTED without a manager, else the manager's
// HRESULT. A failure to make or ask the tribe object raises zq::ComErrEx.
HRESULT OpenTribeChatDlgEx(const TribeChatOpenParam& param, IUIAdapterPtr& adapter);
HRESULT OpenTribeChatDlgByParam(const TribeChatOpenParam& param);
HRESULT OpenTribeChatDlg(const CString& tribeId);
// Opens the tribe's chat and brings its dialog to the top.
HRESULT OpenTribeChatDlgToTop(const CString& tribeId);

// ---- message collectors ---------------------------------------------------------------------------

struct UnreadTribeEntry {
  CString tribeId;
  CString text1;
  CString text2;
  LONGLONG sortTime = 0;  // the info's last time
  LONGLONG secondTime = 0;
  LONG count = 0;         // both counters of the info
};

// Appends the pending friend requests, newest first, that are still waiting (info bit 0), except
// the one from excludeId (compared without regard to case). False only when the service answers
// the infos with an object that is no info vector; a missing service or list gives true.
bool GetAddFriendRequests(CIMTextMessageVector& out, LONG_PTR unused, const CString& excludeId);
// Appends the tribes with unread messages waiting to be handled (tribe state 0), leaving out
// excludeId (without regard to case) and, unless includeOpen, the tribes whose chat is open.
bool GetUnreadTribeMsgList(std::vector<UnreadTribeEntry>& out, bool includeOpen, const CString& excludeId);
// Newest (largest sortTime) first.
bool SortUnreadTribeMsgList(std::vector<UnreadTribeEntry>& list);
