/*
 * Collects the pending items of a chat client and keeps them in one map shared by three kinds. A
 * bus message leads to a handler, which reads a fresh map of its kind from the services and hands
 * it to MergeAndPost; MergeItems then replaces that kind's part of m_items, and a changed size is
 * announced on the bus. The reads run before m_csItems is taken, so slow service calls don't block
 * the getters.
 */
#include "ChatDlgMgr/ChatFloatMsgMgr.h"

#include <vector>

#include "ChatDlgMgr/ChatDlgMgr.h"
#include "ChatDlgMgr/HtmlToSTF.h"
#include "ChatDlgMgr/StfReader.h"
#include "core/BusMessages.h"
#include "core/CoreAccess.h"
#include "core/Logging.h"
#include "core/MessageHelpers.h"
#include "core/UiText.h"
#include "platform/services/imcu.h"
#include "platform/services/tribeutils.h"

QX_DEFINE_LOGGER(g_log, L"ChatFloatMsgMgr");

// The element name "item" has to be the same here and in ReadChatPromptItemsXParam, or the written
// tree can't be read back.
IXParamPtr MakeChatPromptItemsXParam(const ChatPromptItemMap& items) {
  return MakeXParamFrom(XParamField<const ChatPromptItemMap>(L"item", &items));
}

HRESULT ReadChatPromptItemsXParam(IXParam* tree, ChatPromptItemMap& items) {
  return ZqXParamToClass(tree, XParamField<ChatPromptItemMap>(L"item", &items));
}

// ---- the reads --------------------------------------------------------------------------------

ChatPromptItemMap ReadInstantMessageItems() {
  LONG count = 0;
  if (IChatDialogMgrPtr manager = GetDefaultService<IChatDialogMgrPtr>(kChatDialogMgrClassId)) {
    if (FAILED(manager->GetFirstNotNotifyMsgCount(&count))) count = 0;
  }
  ChatPromptItemMap items;
  // An empty map is a real answer: the merge then removes the old item of this kind.
  if (count <= 0) return items;
  ChatPromptItem item;
  item.uType = CChatFloatMsgMgr::kInstantMessages;
  // The text serves as the id, so this kind has at most one item, and the list shows the id as its
  // title.
  item.strId = LoadUiTextOrEmpty(L"chatfloat.immsg");
  // FindLatestItem passes over times of 0 or less; 1 keeps this item findable.
  item.timeLasting = 1;
  item.lUnReadNum = count;
  items[item.strId] = item;
  return items;
}

ChatPromptItemMap ReadAddFriendItems() {
  ChatPromptItemMap items;
  CIMTextMessageVector requests;
  if (!GetAddFriendRequests(requests, 0, CString())) return items;
  for (const CIMTextMessage& message : requests.messages) {
    if (message.contactId.IsEmpty()) continue;
    ChatPromptItem item;
    item.uType = CChatFloatMsgMgr::kAddFriend;
    item.strId = message.contactId;
    item.timeLasting = message.time;
    // Requests from the same contact share a key, so the one read last replaces the earlier ones.
    items[item.strId] = item;
  }
  return items;
}

// Builds one item per tribe id. The message's HTML is turned into STF and then into a one-piece
// summary, with the three loaded texts handed over for that step. An entry without content still
// becomes an item, with an empty description and no mention flag.
ChatPromptItemMap ReadTribeItems() {
  ChatPromptItemMap items;
  const CString myId = IMCU_GetCurrentUserShortID();
  std::vector<UnreadTribeEntry> tribes;
  if (!GetUnreadTribeMsgList(tribes, false, CString())) return items;
  const CString pictureText = LoadUiTextOrEmpty(L"TribeAtNoitfyPicText");
  const CString emotionText = LoadUiTextOrEmpty(L"TribeAtNoitfyEmotionText");
  const CString mediaText = LoadUiTextOrEmpty(L"TribeAtNoitfyRellioText");
  for (const UnreadTribeEntry& entry : tribes) {
    if (entry.tribeId.IsEmpty()) continue;
    const CString& senderId = entry.text1;
    const CString& content = entry.text2;
    ChatPromptItem item;
    item.uType = CChatFloatMsgMgr::kTribe;
    item.strId = entry.tribeId;
    item.timeLasting = entry.sortTime;
    item.lUnReadNum = entry.count;
    if (!content.IsEmpty()) {
      CHtmlToSTF converter;
      converter.Convert(content);
      CString summary;
      StfToSummaryText(converter.GetSTF(), summary, pictureText, emotionText, mediaText);
      // The mention is looked for in the summary, so this has to follow StfToSummaryText.
      item.bAtMe = IMTA_IsAtUser(summary, myId) ? 1 : 0;
      item.strDesc = summary;
    }
    // An answer of 0 from the service raises the flag; other values clear it.
    item.bConcern = IMT_IsTribeMemberSA(entry.tribeId, senderId) == 0 ? 1 : 0;
    items[item.strId] = item;
  }
  return items;
}

// ---- the manager ------------------------------------------------------------------------------

CChatFloatMsgMgr::CChatFloatMsgMgr() { InitializeCriticalSection(&m_csItems); }

CChatFloatMsgMgr::~CChatFloatMsgMgr() {
  {
    CAutoLock lock(m_csItems);
    m_items.clear();
  }
  DeleteCriticalSection(&m_csItems);
}

// Built before InitializeCriticalSection runs: only the table is touched here.
void CChatFloatMsgMgr::RegisterBusMessages(BusBase& bus) {
  bus.AddRegisterMessage(L"im.biz.ui.notifytribemsg", &CChatFloatMsgMgr::OnRefreshTribeMsg, 3, true);
  bus.AddRegisterMessage(L"im.biz.ui.refreshtribemsg", &CChatFloatMsgMgr::OnRefreshTribeMsg, 3, true);
  bus.AddRegisterMessage(L"im.biz.ui.notifyaddfrdmsg", &CChatFloatMsgMgr::OnRefreshAddFriendMsg, 3, true);
  bus.AddRegisterMessage(L"im.biz.ui.refreshaddfrdmsg", &CChatFloatMsgMgr::OnRefreshAddFriendMsg, 3, true);
  bus.AddRegisterMessage(L"im.biz.ui.notifyimmsg", &CChatFloatMsgMgr::OnRefreshIMMsg, 3, true);
  bus.AddRegisterMessage(L"im.biz.ui.refreshimmsg", &CChatFloatMsgMgr::OnRefreshIMMsg, 3, true);
}

LONG CChatFloatMsgMgr::GetPromptCount() const {
  CAutoLock lock(m_csItems);
  return static_cast<LONG>(m_items.size());
}

bool CChatFloatMsgMgr::GetFloatItems(ChatPromptItemMap& items) const {
  CAutoLock lock(m_csItems);
  if (m_items.empty()) return false;
  items = m_items;
  return true;
}

// latest points into m_items, so the copy to item is made while the lock is still held. For times
// 0, 5 and 5 the first 5 is taken, since a later equal time doesn't pass the test.
bool CChatFloatMsgMgr::FindLatestItem(ChatPromptItem& item, UINT kind) const {
  if (kind == 0) return false;
  CAutoLock lock(m_csItems);
  const ChatPromptItem* latest = nullptr;
  LONGLONG latestTime = 0;
  for (const auto& [id, candidate] : m_items) {
    if (candidate.uType != kind || candidate.timeLasting <= latestTime) continue;
    latest = &candidate;
    latestTime = candidate.timeLasting;
  }
  if (!latest) return false;
  item = *latest;
  return true;
}

// The count is read at the time of posting, under its own short lock. A COM error is logged and
// goes no further, so the bus handlers that lead here aren't disturbed by it.
void CChatFloatMsgMgr::PostPromptCountUpdate() const {
  try {
    PostOnDefaultBus(L"biz.qxchat.promptcnt.update", MakeXParamFrom(GetPromptCount()));
  } catch (const _com_error& e) {
    LogWrite(g_log, 4, L"PostPromptCountUpdate failed(%x)", e.Error());
  }
}

// Works in two passes under one lock: old items of the kind are updated or erased, then what is
// left of fresh is added. With tribes A, B and request C, a fresh set of A, D erases B and adds D;
// the size stays 3 and the answer is false, although the content changed.
bool CChatFloatMsgMgr::MergeItems(UINT kind, ChatPromptItemMap fresh) {
  CAutoLock lock(m_csItems);
  const size_t before = m_items.size();
  for (auto it = m_items.begin(); it != m_items.end();) {
    ChatPromptItem& old = it->second;
    if (old.uType != kind) {
      ++it;
      continue;
    }
    auto found = fresh.find(it->first);
    if (found == fresh.end()) {
      it = m_items.erase(it);
      continue;
    }
    const ChatPromptItem& now = found->second;
    old.lUnReadNum = now.lUnReadNum;
    old.strDesc = now.strDesc;
    old.timeLasting = now.timeLasting;
    // A raised flag stays raised while the item stays in the list.
    if (now.bAtMe) old.bAtMe = now.bAtMe;
    if (now.bConcern) old.bConcern = now.bConcern;
    // Taken out so that the loop after this one adds just the new items.
    fresh.erase(found);
    ++it;
  }
  for (auto& [id, item] : fresh) m_items[id] = std::move(item);
  return m_items.size() != before;
}

// The lock taken in MergeItems is released before posting, so code reached through the bus doesn't
// run under it.
void CChatFloatMsgMgr::MergeAndPost(UINT kind, ChatPromptItemMap fresh) {
  if (MergeItems(kind, std::move(fresh))) PostPromptCountUpdate();
}

void CChatFloatMsgMgr::OnRefreshTribeMsg(const _bstr_t&, IUnknownPtr) { MergeAndPost(kTribe, ReadTribeItems()); }
void CChatFloatMsgMgr::OnRefreshAddFriendMsg(const _bstr_t&, IUnknownPtr) {
  MergeAndPost(kAddFriend, ReadAddFriendItems());
}
void CChatFloatMsgMgr::OnRefreshIMMsg(const _bstr_t&, IUnknownPtr) {
  MergeAndPost(kInstantMessages, ReadInstantMessageItems());
}
