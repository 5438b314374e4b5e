// The toolbar's float list of pending items: unread instant messages not yet shown, pending
// add-friend requests and tribes with unread messages. The manager re-reads each kind when the
// client says it changed, merges it into its map and tells the toolbar when the number of items
// changed ("biz.qxchat.promptcnt.update").
#pragma once
#include <map>

#include "core/BusMsgHandler.h"
#include "core/XParamHelpers.h"
#include "platform/base/cstring.h"
#include "platform/base/sync.h"
#include "platform/com/atlcom.h"

// One pending item of the float list.
struct ChatPromptItem {
  UINT uType = 0;            // 1 unread instant messages, 2 add-friend request, 3 tribe messages
  CString strId;             // kind 1: the item's text; 2: the requester; 3: the tribe
  CString strDesc;           // kind 3: the summary of the tribe's last message
  LONGLONG timeLasting = 0;  // the latest event (kind 1: always 1)
  INT32 bAtMe = 0;           // kind 3: the last message mentions the user
  INT32 bConcern = 0;        // kind 3: its sender is one the user pays special attention to
  LONG lUnReadNum = 0;

  void Serialize(XParamNodeWriter& w) const {
    WriteUIntField(w, {L"uType", &uType});
    WriteStringField(w, {L"strId", &strId});
    WriteStringField(w, {L"strDesc", &strDesc});
    WriteInt64Field(w, {L"timeLasting", &timeLasting});
    WriteIntField(w, {L"bAtMe", &bAtMe});
    WriteIntField(w, {L"bConcern", &bConcern});
    WriteLongField(w, {L"lUnReadNum", &lUnReadNum});
  }
  void Serialize(const XParamNodeReader& r) {
    ReadUIntField(r, {L"uType", &uType});
    ReadStringField(r, {L"strId", &strId});
    ReadStringField(r, {L"strDesc", &strDesc});
    ReadInt64Field(r, {L"timeLasting", &timeLasting});
    ReadInt32Field(r, {L"bAtMe", &bAtMe});
    ReadInt32Field(r, {L"bConcern", &bConcern});
    ReadLongField(r, {L"lUnReadNum", &lUnReadNum});
  }
  bool operator==(const ChatPromptItem&) const = default;
};

// Items by id, in plain string order.
typedef std::map<CString, ChatPromptItem> ChatPromptItemMap;

// The map as a tree: one "item" element per entry, with "id" and the item's fields.
IXParamPtr MakeChatPromptItemsXParam(const ChatPromptItemMap& items);
HRESULT ReadChatPromptItemsXParam(IXParam* tree, ChatPromptItemMap& items);

class CChatFloatMsgMgr : public CBusMsgHandler<CChatFloatMsgMgr, 1>, public ATL::CComCoClass<CChatFloatMsgMgr> {
 public:
  static constexpr UINT kInstantMessages = 1;
  static constexpr UINT kAddFriend = 2;
  static constexpr UINT kTribe = 3;

  CChatFloatMsgMgr();
  ~CChatFloatMsgMgr() override;
  static void RegisterBusMessages(BusBase& bus);

  LONG GetPromptCount() const;
  // Copies the items into the caller's map and answers true; false (map untouched) when empty.
  bool GetFloatItems(ChatPromptItemMap& items) const;
  // The item of that kind with the greatest time above 0 (of equal times the first in id order).
  bool FindLatestItem(ChatPromptItem& item, UINT kind) const;
  void PostPromptCountUpdate() const;

  void OnRefreshTribeMsg(const _bstr_t& msg, IUnknownPtr param);
  void OnRefreshAddFriendMsg(const _bstr_t& msg, IUnknownPtr param);
  void OnRefreshIMMsg(const _bstr_t& msg, IUnknownPtr param);

  // The merge on its own: the items of kind take fresh's, other kinds stay; true when the number
  // of items changed.
  bool MergeItems(UINT kind, ChatPromptItemMap fresh);

 private:
  void MergeAndPost(UINT kind, ChatPromptItemMap fresh);

  mutable CRITICAL_SECTION m_csItems;
  ChatPromptItemMap m_items;
};

// The refreshes' reads, without the manager (they call outside services and take no lock).
ChatPromptItemMap ReadInstantMessageItems();
ChatPromptItemMap ReadAddFriendItems();
ChatPromptItemMap ReadTribeItems();
