// Services of other client modules that the chat dialog manager calls: picture, card page,
// subscription messages, chat rebuild, web messages, contact reminder window and shell commands.
// Each stand-in records its calls (GetChatServiceCalls) and answers as set below. Slot numbers
// count the three IUnknown operations (slot 3 is the first operation after them).
#pragma once
#include <string>
#include <vector>

#include "platform/com/oleauto.h"
#include "platform/com/unknwn.h"
#include "platform/services/calllog.h"

#include "platform/services/slots.h"

struct IPictureService : IUnknown {
  // The minimise flag of incoming texts: non-zero opens new chats minimised.
  virtual HRESULT GetMinimizeFlag(LONG* value) = 0;
};
QX_DEFINE_IID(IPictureService, "3F370246-F52C-417A-8C2D-C04B2CBBE78C");
struct PictureService;
QX_DEFINE_IID(PictureService, "0C914384-7BD8-4877-B23F-9043D834AAB9");

struct ICardPageService : IUnknown {
  virtual HRESULT ShowCard(BSTR uid, BSTR content, LONG a, LONG b) = 0;  // 3
  QX_RESERVED_SLOT(4) QX_RESERVED_SLOT(5) QX_RESERVED_SLOT(6) QX_RESERVED_SLOT(7) QX_RESERVED_SLOT(8)
  QX_RESERVED_SLOT(9) QX_RESERVED_SLOT(10) QX_RESERVED_SLOT(11) QX_RESERVED_SLOT(12) QX_RESERVED_SLOT(13)
  QX_RESERVED_SLOT(14) QX_RESERVED_SLOT(15) QX_RESERVED_SLOT(16) QX_RESERVED_SLOT(17) QX_RESERVED_SLOT(18)
  // A chat dialog went away.
  virtual HRESULT OnChatDialogDestroyed() = 0;  // 19
};
QX_DEFINE_IID(ICardPageService, "1C6C4C53-8EBC-4469-99D5-B45047E4DF3F");
struct CardPageService;
QX_DEFINE_IID(CardPageService, "D53547BE-CF2C-491B-8A19-D4684D85C6CB");

struct ISubscriptionMsgService : IUnknown {
  virtual HRESULT IsNoticeEnabled(VARIANT_BOOL* enabled) = 0;
};
QX_DEFINE_IID(ISubscriptionMsgService, "4611C051-8066-4A7C-B2D5-69DB9D0DF577");
struct SubscriptionMsgService;
QX_DEFINE_IID(SubscriptionMsgService, "CD46A762-26FB-4199-81D5-0A214D60F2FF");

struct IChatRebuildService : IUnknown {
  virtual HRESULT IsReady(VARIANT_BOOL* ready) = 0;
  // The signed-in user's session ended.
  virtual HRESULT EndSession() = 0;
};
QX_DEFINE_IID(IChatRebuildService, "AE6B5425-BD18-428A-9D5C-B6676D4C8C05");
struct ChatRebuildService;
QX_DEFINE_IID(ChatRebuildService, "97AEE167-94C3-4E6A-9171-90B178C5957C");

struct IWebMsgService : IUnknown {
  QX_RESERVED_SLOT(3) QX_RESERVED_SLOT(4) QX_RESERVED_SLOT(5) QX_RESERVED_SLOT(6) QX_RESERVED_SLOT(7)
  QX_RESERVED_SLOT(8) QX_RESERVED_SLOT(9) QX_RESERVED_SLOT(10) QX_RESERVED_SLOT(11)
  virtual HRESULT SendOfflineFileInfo(BSTR toUid, IUnknown* info) = 0;                  // 12
  virtual HRESULT IsWebMsgContact(BSTR contactId, VARIANT_BOOL* known) = 0;               // 13
  virtual HRESULT OnSdkMessage(BSTR contactId, BSTR text, LONG a, VARIANT time, LONGLONG uuid, LONG b, LONG c,
                               VARIANT_BOOL robotReply) = 0;                              // 14
};
QX_DEFINE_IID(IWebMsgService, "055CD8B1-C78E-41C5-9BE5-AA0FF3B77FF2");
struct WebMsgService;
QX_DEFINE_IID(WebMsgService, "C91F813C-3371-47D0-9E80-F8FC77A1F5C5");

struct IContactReminderWindow : IUnknown {
  virtual HRESULT SetReminderKind(LONG kind) = 0;  // 3
};
QX_DEFINE_IID(IContactReminderWindow, "4834849E-EAC9-4AED-8A3E-4D2987C34293");
struct ContactReminderWindow;
QX_DEFINE_IID(ContactReminderWindow, "04043CF1-4466-4F07-AA6A-82BF07C6DA38");

struct IShellCmdService : IUnknown {
  QX_RESERVED_SLOT(3) QX_RESERVED_SLOT(4) QX_RESERVED_SLOT(5) QX_RESERVED_SLOT(6) QX_RESERVED_SLOT(7)
  QX_RESERVED_SLOT(8) QX_RESERVED_SLOT(9)
  virtual HRESULT Start() = 0;  // 10
  virtual HRESULT Stop() = 0;   // 11
};
QX_DEFINE_IID(IShellCmdService, "F722DF38-FABB-4A83-BA25-15D7A5785BFB");
struct ShellCmdService;
QX_DEFINE_IID(ShellCmdService, "0EC3BC3F-1986-4C55-A31E-F739D4D2EAF7");

namespace qx::services {
// ops: "Picture.GetMinimizeFlag", "CardPage.ShowCard" {uid, content} {a, b},
// "CardPage.OnChatDialogDestroyed", "Subscription.IsNoticeEnabled", "WebMsg.SendOfflineFileInfo"
// {toUid}, "WebMsg.IsWebMsgContact" {id}, "WebMsg.OnSdkMessage" {id, text, time as text} {a, b, c,
// robot}, "Reminder.SetReminderKind" {} {kind}, "Reminder.RegisterAdapter", "ShellCmd.Start",
// "ShellCmd.Stop".
std::vector<ServiceCall> GetChatServiceCalls();
void ClearChatServiceCalls();
void SetPictureMinimizeFlag(LONG value);          // default 1
void SetSubscriptionNoticeEnabled(bool enabled);  // default true
void SetWebMsgContacts(const std::vector<std::wstring>& ids);
}  // namespace qx::services
