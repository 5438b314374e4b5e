#include "core/MessageCentreActions.h"

#include <vector>

#include "core/CoreAccess.h"
#include "core/MessageHelpers.h"

void OpenAddFriendMsg(const CString& contactId) {
  IMessageBoxServicePtr store = GetDefaultService<IMessageBoxServicePtr>(CLSID_MessageBoxService);
  if (!store) return;
  _bstr_t id(contactId.GetString());
  store->OpenPendingRequest(id);
  store->RemovePendingRequest(id);
}

void OpenAllAddFriendMsgs() {
  CIMTextMessageVector requests;
  GetAddFriendRequests(requests, 0, CString());
  for (const CIMTextMessage& request : requests.messages)
    if (!request.contactId.IsEmpty()) OpenAddFriendMsg(request.contactId);
}

void OpenAllTribeMsgs() {
  std::vector<UnreadTribeEntry> tribes;
  GetUnreadTribeMsgList(tribes, true, CString());
  for (const UnreadTribeEntry& tribe : tribes) {
    try {
      OpenTribeChatDlg(tribe.tribeId);
    } catch (const _com_error&) {
      // A tribe the tribe side cannot open stays unread; the others still open.
    }
  }
}
