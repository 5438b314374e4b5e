// The client's chat dialog object: one chat window hosting the chats of one or more contacts. A
// new object is made on every request. An object whose adapter was registered is a window of the
// layout "sim\ChatDialog.xml" that lists its chats (unread count and last text), is shown by the
// show commands 0, 5 and 7 and flashes while it holds unread messages and is not in front; the
// driver's "close" makes it ask the chat dialog manager to destroy it; so does the manager's
// "Logout" (the session's end), once the manager's round of calls is over. An unregistered object has
// no window of its own and answers GetWindowHandle with the first registered dialog's.
//
// The user's side of the window: picking a tab of "ID_CHATDIALOG_TABS" makes that chat the active
// one; "ID_CHATDIALOG_CLOSECHAT" closes the active chat (the last one closes the window);
// "ID_CHATDIALOG_SEND" sends the text of "ID_CHATDIALOG_INPUT" from the active chat.
//
// As the client's chat windows do, a dialog tells the recovery engine (when one exists) of its
// chats: AddContact when a chat opens or is restored, AddMsgInfo with each message (read when its
// chat is the active one of a window in front, else unread), AddMsgInfo read for the active chat's
// newest message when the window comes to the front, a chat of a window in front is activated or
// the user sends from a chat, DeleteContact when the user closes a chat, and SnapShot(VARIANT_TRUE)
// when its window is closed.
#pragma once
#include <string>
#include <vector>

#include "platform/com/oleauto.h"
#include "platform/com/unknwn.h"
#include "platform/services/calllog.h"
#include "platform/ui/uidefs.h"

struct IChatDialog : IUnknown {
  // *has non-zero when this dialog hosts the contact.
  virtual HRESULT HasContact(BSTR contactId, LONG* has) = 0;
  virtual HRESULT GetActiveContactId(BSTR* contactId) = 0;
  virtual HRESULT ActivateContact(BSTR contactId) = 0;
  // Opens the contact's chat here with the creation parameter tree.
  virtual HRESULT OpenContact(BSTR contactId, IUnknown* param) = 0;
  virtual HRESULT GetWindowHandle(HWND* hwnd) = 0;
  // A chat reopened after login; MarkRestoredUnread flags its unread messages.
  virtual HRESULT RestoreContact(BSTR contactId, IUnknown* param) = 0;
  virtual HRESULT MarkRestoredUnread(BSTR contactId, LONG flag) = 0;
  virtual HRESULT SelectRestoredContact(BSTR contactId) = 0;
};
QX_DEFINE_IID(IChatDialog, "95AB8146-3F09-45FF-9939-A1E3939BEF74");
#define IID_IChatDialog __uuidof(IChatDialog)

struct ChatDialogObject;
QX_DEFINE_IID(ChatDialogObject, "65AC6EC7-39F1-4971-A24B-05A87B0ED81F");
#define CLSID_ChatDialogObject __uuidof(ChatDialogObject)

namespace qx::services {

struct SimChat {
  std::wstring contactId;
  int unread = 0;
  std::wstring lastText;
  std::vector<std::wstring> texts;  // every message handed to the chat, in order
  LONGLONG lastTime = 0;            // the time of the newest message
  std::wstring staged;              // the file "SendFile"/"SendFolder" staged for the user
  // The last event shown: an offer, typing, a status, a capture (with its path), a picture (with
  // its image id), a contact-list change or a new display name (with the name). It goes to the
  // chat the event's parameter names when this window hosts it, else to the active chat.
  std::wstring notice;
};
struct SimChatDialog {
  int serial = 0;  // 1 for the first object made in the run (after a reset)
  HWND hwnd = nullptr;
  bool visible = false;
  bool flashing = false;
  std::wstring active;
  std::vector<SimChat> chats;
};

// Every call on a dialog: op, {contact or method name, ...}, {serial, number argument}. Named
// methods are recorded as "CallMethod" with the method and, for "AppendInstantMessage", the contact
// and the text. ops: "RegisterAdapter", "OpenContact", "ActivateContact", "ShowUIComponent",
// "BringUIComponentToTop", "CallMethod", "RestoreContact", "MarkRestoredUnread",
// "SelectRestoredContact", "DestroyRequested", and the user's "CloseChat" {contact} and
// "SendMessage" {contact, text}.
std::vector<ServiceCall> GetChatDialogCalls();
void ClearChatDialogCalls();
// Benchmarks: calls are not recorded.
void SetChatDialogRecording(bool on);
// Tests: OpenContact fails on every dialog; "IsActiveWindow" answers success on the dialogs of
// these serials only (empty: on the dialog whose window is the active one).
void SetOpenContactFails(bool fails);
void SetActiveChatDialogSerials(const std::vector<int>& serials);

}  // namespace qx::services
