// The client's chat dialog object as a tribe chat window: the same outside class as the person
// chat window (chatdialog.h), made when the object is asked for ITribeChatDialog. A registered
// tribe dialog is a window of the layout "sim\TribeChatDialog.xml" that lists its tribes (unread
// count, last message, the last tip or notice) and the advert it shows; when it is shown it asks
// the tribe chat dialog manager for an advert (GetAdvItem, then AddPageViewCount); the driver's
// "close" makes it ask the manager to destroy it.
#pragma once
#include <string>
#include <vector>

#include "platform/com/oleauto.h"
#include "platform/com/unknwn.h"
#include "platform/services/calllog.h"
#include "platform/ui/uidefs.h"

struct ITribeChatDialog : IUnknown {
  // *has VARIANT_TRUE when this dialog hosts the tribe.
  virtual HRESULT HasTribe(BSTR tribeId, VARIANT_BOOL* has) = 0;  // 3
  virtual HRESULT GetActiveTribeId(BSTR* tribeId) = 0;           // 4
  virtual HRESULT ActivateTribe(BSTR tribeId) = 0;               // 5
  // Opens the tribe's chat in this dialog.
  virtual HRESULT OpenTribe(BSTR tribeId) = 0;                   // 6
  virtual HRESULT CloseTribe(BSTR /*tribeId*/) { return E_NOTIMPL; }  // 7
  virtual HRESULT GetWindowHandle(HWND* hwnd) = 0;               // 8
};
QX_DEFINE_IID(ITribeChatDialog, "BB9AF1A1-13A6-461C-B72B-A7B9E6A6D6AD");
#define IID_ITribeChatDialog __uuidof(ITribeChatDialog)

namespace qx::services {

struct SimTribeChat {
  std::wstring tribeId;
  int unread = 0;
  std::vector<std::wstring> texts;  // "sender: text" of every message handed over, in order
  std::wstring notice;              // the last tip, capture, bulletin or tab shown
};
struct SimTribeDialog {
  int serial = 0;  // 1 for the first tribe dialog made in the run (after a reset)
  HWND hwnd = nullptr;
  bool visible = false;
  std::wstring active;
  std::wstring advert;  // the text of the advert shown ("" before one was given)
  std::vector<SimTribeChat> chats;
};

// Every call on a tribe dialog: op, {tribe or method name, ...}, {serial, number argument}. ops:
// "RegisterAdapter" {tribe}, "OpenTribe", "ActivateTribe", "ShowUIComponent" {} {serial, command},
// "BringUIComponentToTop", "CallMethod" {method, tribe, ...}, "DestroyRequested".
std::vector<ServiceCall> GetTribeDialogCalls();
void ClearTribeDialogCalls();
// Tests: OpenTribe fails on every dialog; "IsActiveWindow" answers success on the dialogs of these
// serials only (empty: on the dialog whose window is the active one).
void SetOpenTribeFails(bool fails);
void SetActiveTribeDialogSerials(const std::vector<int>& serials);

}  // namespace qx::services
