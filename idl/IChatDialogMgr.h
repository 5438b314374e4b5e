// The chat dialog manager of person chats (coclass ChatDialogMgr), in type-library order
// (dispatch ids 1 to 27).
#pragma once
#include "platform/com/oaidl.h"
#include "platform/com/oleauto.h"
#include "platform/ui/uidefs.h"

// Declares the calls through which other components find, open and close person chats, and read or
// set the windows, shortcut key and merge options around them. Everything is pure virtual, so the
// header fixes only the call contract. Results come back through pointer arguments and the HRESULT
// tells success, so callers test it before using them. Declaration order is the vtable order, so
// inserting or moving a method breaks callers built against the old layout.
struct IChatDialogMgr : IDispatch {
  // Opens or finds the chat of a contact (the e-service dialog itself for an empty id).
  // ppChatDialog receives the dialog's IUIAdapter with one reference.
  virtual HRESULT GetChatDialog(BSTR bstrContactID, ULONG nFlags, VARIANT_BOOL bMinimize, IUnknown* pParam,
                                VARIANT_BOOL bCheckBlackList, IUnknown** ppChatDialog, VARIANT_BOOL bActive,
                                LONG nEServiceLeftTab) = 0;  // 1
  virtual HRESULT DestroyChatDialog(IUnknown* pUser) = 0;
  // By COM convention the caller owns both results: it frees the string with SysFreeString and
  // releases the adapter.
  virtual HRESULT GetActiveChatDialog(BSTR* pUserId, IUnknown** ppAdapter) = 0;
  virtual HRESULT FindChatDialog(BSTR bstrContactID, IUnknown** ppChatDialog) = 0;
  virtual HRESULT FindChatDialogByHWND(HWND hWnd, IUnknown** ppChatDialog) = 0;  // 5
  virtual HRESULT GetChatDlgCount(LONG* plValue) = 0;
  // VARIANT_TRUE is -1, so compare the result with VARIANT_FALSE; a test against C++ true (1)
  // fails.
  virtual HRESULT IsWorkbenchActive(VARIANT_BOOL* pbValue) = 0;
  virtual HRESULT CreateEServiceDlg() = 0;
  // The values are edges, not a size: left 100 and right 500 mean a width of 400.
  virtual HRESULT GetEServiceDlgRect(VARIANT_BOOL bAutoOffset, LONG* pnLeft, LONG* pnTop, LONG* pnRight,
                                     LONG* pnBottom, LONG* pnStatus) = 0;
  virtual HRESULT SetEServiceDlgRect(LONG nLeft, LONG nTop, LONG nRight, LONG nBottom, LONG nStatus) = 0;  // 10
  virtual HRESULT GetEServiceDlg(IUnknown** ppChatDialog) = 0;
  virtual HRESULT GetGroupSendDlgRect(VARIANT_BOOL bAutoOffset, LONG* pnLeft, LONG* pnTop, LONG* pnRight,
                                      LONG* pnBottom) = 0;
  virtual HRESULT SetGroupSendDlgRect(LONG nLeft, LONG nTop, LONG nRight, LONG nBottom) = 0;
  virtual HRESULT SetActiveGroupSendDlg(BSTR bstrId) = 0;
  virtual HRESULT GetActiveGroupSendDlg(BSTR* pbstrId) = 0;  // 15
  virtual HRESULT SetDropSendFileParam(IUnknown* pSendFileParam) = 0;
  virtual HRESULT PostUnHandleEvents(BSTR bstrContactID) = 0;
  virtual HRESULT IsScreenCapturing(VARIANT_BOOL* pbCapturing) = 0;
  virtual HRESULT GetOnlineChatLog(IUnknown** ppReminder) = 0;
  // ITribeChatDialogMgr numbers this call 8, not 20, so dispatch ids cannot be shared between the
  // two managers.
  virtual HRESULT SetSendIMShortcutKey(LONG nKey) = 0;  // 20
  virtual HRESULT GetSendIMShortcutKey(LONG* pKey) = 0;
  // Both options are passed together, so to change one, read the pair first and pass the other
  // back.
  virtual HRESULT put_ChatDialogMergeOption(LONG lAutoMerge, LONG lDisableDragMerge) = 0;
  virtual HRESULT get_ChatDialogMergeOption(LONG* plAutoMerge, LONG* plDisableDragMerge) = 0;
  virtual HRESULT SwitchEServiceDlgLeftTab(LONG nEServiceLeftTab) = 0;
  virtual HRESULT GetFirstNotNotifyMsgCount(LONG* pCount) = 0;  // 25
  virtual HRESULT ClearFirstNotNotifyMsg() = 0;
  virtual HRESULT StopRecieveMsg() = 0;
};
QX_DEFINE_IID(IChatDialogMgr, "3DF779E0-47B7-4A3E-8287-3978AA0C37EC");
#define IID_IChatDialogMgr __uuidof(IChatDialogMgr)

// Declared without a body: the type only carries the class id for __uuidof.
struct ChatDialogMgr;
QX_DEFINE_IID(ChatDialogMgr, "7FA9DAF9-67CD-4C73-8A27-7FFDDAE362F8");
#define CLSID_ChatDialogMgr __uuidof(ChatDialogMgr)
