// Windows of other client modules that the shell commands open: the chat-history window and the
// contact-selection window (one instance per request, named by the request id). Both are UI
// adapters with windows of their own layouts and record their calls.
//
// The history window "ID_CHATLOG" (sim\ChatLog.xml) is made at RegisterAdapter and shows the
// conversation OpenHistory (or the tribe ShowTribeHistory) names in "ID_CHATLOG_CONVERSATION";
// closed by the user it hides.
//
// The selection window "ID_SELECTWND" (sim\SelectWnd.xml) is made at RegisterAdapter (its confirm
// button "ID_SELECTWND_OK" captioned "SelectOKCaption") and shown at CreateAndShow's place with the
// signed-in user's contacts in "ID_SELECTWND_CONTACTS". "ID_SELECTWND_ADD" picks the selected
// contact (once, and no more than SetNumber's number), "ID_SELECTWND_REMOVE" takes the selected
// pick of "ID_SELECTWND_PICKED" back; confirming with picks is ConfirmSimSelection, cancelling or
// closing the window CloseSimSelection. ConfirmSimSelection posts "ui.multiselmgr.selcontacts.<id>"
// with the chosen ids, CloseSimSelection "ui.multiselmgr.closed.<id>"; either closes the window.
#pragma once
#include <string>
#include <vector>

#include "platform/com/oleauto.h"
#include "platform/com/unknwn.h"
#include "platform/services/calllog.h"
#include "platform/services/chatservices.h"

struct IChatLogDBService : IUnknown {
  QX_RESERVED_SLOT(3) QX_RESERVED_SLOT(4) QX_RESERVED_SLOT(5) QX_RESERVED_SLOT(6)
  virtual HRESULT ShowWindow() = 0;  // 7
  QX_RESERVED_SLOT(8)
  virtual HRESULT OpenHistory(BSTR conversationId, BSTR second) = 0;  // 9
  virtual HRESULT ShowTribeHistory(BSTR /*tribeId*/) { return E_NOTIMPL; }  // 10
};
QX_DEFINE_IID(IChatLogDBService, "42364C8F-42E9-4C6D-B45E-2A5A7EA1575A");
struct ChatLogDBService;
QX_DEFINE_IID(ChatLogDBService, "98D3F3A6-8417-499B-B0E6-4AD9F9D2835C");

struct ISelectWndService : IUnknown {
  virtual HRESULT CreateAndShow(IUnknown* param, LONG x, LONG y, LONG cx, LONG cy, LONG flags) = 0;  // 3
  QX_RESERVED_SLOT(4)
  virtual HRESULT SetNumber(LONG number) = 0;  // 5
};
QX_DEFINE_IID(ISelectWndService, "92367695-0013-4F4D-8035-64C6630BF136");
struct SelectWndService;
QX_DEFINE_IID(SelectWndService, "CA9E2B84-8D4D-426D-922B-8E24E2BA4310");

namespace qx::services {
// ops: "ChatLog.RegisterAdapter", "ChatLog.Show", "ChatLog.Open" {id, second}, "ChatLog.Tribe" {id};
// "Select.RegisterAdapter" {SelectOKCaption, GPAdapterRectName}, "Select.BringToTop",
// "Select.Create" {suffix id} {x, y, cx, cy, flags}, "Select.SetNumber" {} {n}.
std::vector<ServiceCall> GetShellWindowCalls();
void SetSelectWindowSize(LONG width, LONG height);  // default 400 x 300
}  // namespace qx::services
