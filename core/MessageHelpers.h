// Opening chat dialogs, message boxes captioned with UI texts, and collecting pending friend
// requests and unread tribe messages from the client's message-box service.
//
// The chat dialog managers are this layer's ChatDialogMgr and TribeChatDialogMgr objects, reached
// through the core runtime by class id; the message-box service (the store of unhandled messages,
// not message-box windows), the tribe service and the tribe message object belong to other modules
// of the client and are declared below with the operations these helpers call.
#pragma once
#include <string>
#include <vector>

#include "idl/IChatDialogMgr.h"
#include "idl/ITribeChatDialogMgr.h"
#include "platform/base/cstring.h"
#include "platform/com/com.h"
#include "platform/services/netpacket.h"
#include "platform/services/qxparams_im.h"
#include "platform/ui/uiinterfaces.h"

// ---- the parameter library's message records (the message ones: platform/services/qxparams_im.h) --

// Message kinds of the message-box service.
enum MessageKind : LONG {
  MessageKind_Person = 0,
  MessageKind_Tribe = 1,
  MessageKind_AddFriend = 2,
  MessageKind_AddTribe = 4,
};

// One entry of the message-box service per contact, tribe or request.
struct CMessagesInfo {
  CString id;
  ULONG unreadCount = 0;   // first counter
  ULONG pendingCount = 0;  // second counter
  LONGLONG lastTime = 0;   // the newest message (the unread lists sort by it)
  LONGLONG secondTime = 0;
  BYTE flags = 0;          // bit 0: waiting to be handled
  CString text1;           // two texts the service keeps with the entry (names, last content)
  CString text2;
};

// The vector of infos the message-box service hands out, reference-counted like the message vector.
class CMessagesInfoVector : public IUnknownImpl {
 public:
  CMessagesInfoVector() = default;
  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ~CMessagesInfoVector() override = default;
  std::vector<CMessagesInfo> infos;
};
QX_DEFINE_IID(CMessagesInfoVector, "ECA76530-F264-45CC-8E9A-8F5A77D4DF3E");

// ---- outside services ---------------------------------------------------------------------------

struct IMessageBoxService : IUnknown {
  // The pending friend requests: a CIMTextMessageVector, or null when there are none.
  virtual HRESULT GetPendingMessages(IUnknown** messages) = 0;
  // The entries of a kind: a CMessagesInfoVector, or null.
  virtual HRESULT GetMessageInfos(LONG kind, IUnknown** infos) = 0;
  virtual HRESULT Reserved5() { return E_NOTIMPL; }
  virtual HRESULT Reserved6() { return E_NOTIMPL; }
  virtual HRESULT Reserved7() { return E_NOTIMPL; }
  virtual HRESULT Reserved8() { return E_NOTIMPL; }
  // Files a message of that kind (4: tribe join requests) for the user to act on later.
  virtual HRESULT AddMessages(LONG /*kind*/, const CIMTextMessage* /*message*/) { return E_NOTIMPL; }  // 9
  // A chat of that kind and id was opened (its messages count as seen).
  virtual HRESULT NotifyChatOpened(LONG kind, BSTR id, BSTR secondId, LONG flag) = 0;  // 10
  virtual HRESULT Reserved11() { return E_NOTIMPL; }
  virtual HRESULT Reserved12() { return E_NOTIMPL; }
  virtual HRESULT Reserved13() { return E_NOTIMPL; }
  virtual HRESULT Reserved14() { return E_NOTIMPL; }
  virtual HRESULT Reserved15() { return E_NOTIMPL; }
  virtual HRESULT Reserved16() { return E_NOTIMPL; }
  virtual HRESULT Reserved17() { return E_NOTIMPL; }
  virtual HRESULT Reserved18() { return E_NOTIMPL; }
  virtual HRESULT Reserved19() { return E_NOTIMPL; }
  virtual HRESULT Reserved20() { return E_NOTIMPL; }
  virtual HRESULT Reserved21() { return E_NOTIMPL; }
  virtual HRESULT Reserved22() { return E_NOTIMPL; }
  // Drops the pending add-friend request of the contact.
  virtual HRESULT RemovePendingRequest(BSTR /*contactId*/) { return E_NOTIMPL; }  // 23
  virtual HRESULT Reserved24() { return E_NOTIMPL; }
  // Drops every pending add-friend request.
  virtual HRESULT RemoveAllPendingRequests() { return E_NOTIMPL; }  // 25
  // Shows the contact's pending add-friend request to the user, who answers it there.
  virtual HRESULT OpenPendingRequest(BSTR /*contactId*/) { return E_NOTIMPL; }  // 26
};
QX_DEFINE_IID(IMessageBoxService, "F999B0A2-F957-43EE-8345-306C1BB74ACC");
struct MessageBoxService;
QX_DEFINE_IID(MessageBoxService, "D1DA6564-76C3-419C-AD6E-6309AAFB8F7B");
#define CLSID_MessageBoxService __uuidof(MessageBoxService)

// A tribe as the tribe service knows it.
// What a tribe object fills in about itself: two texts, the state, a third text, seven flags.
struct TribeInfoRecord {
  std::string text1;
  std::string text2;
  BYTE state = 0;  // the tribe object sets it
  std::string text3;
  BYTE flags[7] = {};
};

struct ITribe : IUnknown {
  // 0: a normal tribe the user belongs to; other values: closed, left, being set up.
  virtual HRESULT GetState(LONG* state) = 0;  // 3
  virtual HRESULT GetMsgRecvMode(LONG* /*mode*/) { return E_NOTIMPL; }  // 4
  virtual HRESULT Reserved5() { return E_NOTIMPL; }
  virtual HRESULT Reserved6() { return E_NOTIMPL; }
  virtual HRESULT Reserved7() { return E_NOTIMPL; }
  // Takes a typed pointer: a pointer carried in a number is not safe across the interface.
  virtual HRESULT FillTribeInfo(TribeInfoRecord* /*info*/) { return E_NOTIMPL; }  // 8
};
QX_DEFINE_IID(ITribe, "45501676-367C-4999-B99C-67D3484B54FB");

struct ITribeService : IUnknown {
  virtual HRESULT Reserved3() { return E_NOTIMPL; }
  virtual HRESULT Reserved4() { return E_NOTIMPL; }
  virtual HRESULT Reserved5() { return E_NOTIMPL; }
  virtual HRESULT Reserved6() { return E_NOTIMPL; }
  virtual HRESULT Reserved7() { return E_NOTIMPL; }
  virtual HRESULT Reserved8() { return E_NOTIMPL; }
  virtual HRESULT Reserved9() { return E_NOTIMPL; }
  virtual HRESULT Reserved10() { return E_NOTIMPL; }
  virtual HRESULT Reserved11() { return E_NOTIMPL; }
  // Fails, or gives null, for a tribe the service does not know.
  virtual HRESULT GetTribe(BSTR tribeId, ITribe** tribe) = 0;  // 12
};
QX_DEFINE_IID(ITribeService, "9A2CEF63-BE33-4AD3-BDAC-5211A3F6731F");
struct TribeService;
QX_DEFINE_IID(TribeService, "4630DD1A-B526-409C-B332-D86211F2A365");
#define CLSID_TribeService __uuidof(TribeService)

// The tribe id in the form the tribe chat dialog manager takes (a new object on every creation).
struct ITribeMsgObject : IUnknown {
  virtual HRESULT IsValid(VARIANT_BOOL* valid) = 0;
  virtual HRESULT SetTribeId(BSTR tribeId) = 0;
  virtual HRESULT GetTribeId(BSTR* tribeId) = 0;
};
QX_DEFINE_IID(ITribeMsgObject, "4F667F4E-FDCC-4567-8BBA-7127AD28E905");
struct TribeMsgObject;
QX_DEFINE_IID(TribeMsgObject, "F93531EC-17BB-4250-9E92-F9FA60F4F910");
#define CLSID_TribeMsgObject __uuidof(TribeMsgObject)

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
