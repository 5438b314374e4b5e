// The tribe chat dialog manager (coclass TribeChatDialogMgr): finds, opens, shows and feeds the
// client's tribe chat dialogs, stores quiet tribe messages by the tribe's receive mode, and keeps
// the billboard adverts the dialogs show.
#pragma once
#include <string>
#include <vector>

#include "core/BizEventSink.h"
#include "core/BusMsgHandler.h"
#include "core/MessageHelpers.h"
#include "idl/ITribeChatDialogMgr.h"
#include "platform/base/sync.h"
#include "platform/com/com.h"
#include "platform/services/tribedialog.h"

_COM_SMARTPTR_TYPEDEF(ITribeChatDialog, __uuidof(ITribeChatDialog));

inline const CLSID kTribeChatDialogMgrClassId = CLSID_TribeChatDialogMgr;

// The page-view record of the adverts reported to the advert service.
struct TribeAdPageView {
  CString category;  // "tribeAD" once a list was loaded
  CString ids;       // the list's advs_id values joined by "_"
  LONG count = 0;    // displays since the last report
};

// Drops, in place, the adverts outside their publication window at `now` ("%Y-%m-%d %H:%M:%S"):
// a start after now or an end before now. A date alone (ten characters) starts at 00:00:00 and
// ends at 23:59:59; other forms compare as text.
void FilterAdvertsByDate(std::vector<TribeAdvert>& adverts, const std::wstring& now);
// The same at the server's time, as local time.
void FilterAdvertsByDate(std::vector<TribeAdvert>& adverts);
// Count 0, the category, and the ids of the list joined by "_".
void BuildPageViewRecord(const CString& category, const std::vector<TribeAdvert>& adverts, TribeAdPageView& record);
// Reports a non-zero count with ids to the advert service and resets it (also when that fails).
void FlushPageViewCount(TribeAdPageView& record);
// The "item" elements under the root, each field a child element; missing fields keep the defaults.
HRESULT ReadTribeAdvertList(IXParam* tree, std::vector<TribeAdvert>& adverts);

class CTribeChatDlgMgr : public CBusMsgHandler<CTribeChatDlgMgr, 0>,
                         public CComCoClass<CTribeChatDlgMgr, &kTribeChatDialogMgrClassId>,
                         public ISupportErrorInfo,
                         public IDispatchImpl<ITribeChatDialogMgr>,
                         public CBizEventSinkImpl {
 public:
  DECLARE_NOT_AGGREGATABLE(CTribeChatDlgMgr)
  BEGIN_COM_MAP(CTribeChatDlgMgr)
    COM_INTERFACE_ENTRY(IMsgHandler)
    COM_INTERFACE_ENTRY(ITribeChatDialogMgr)
    COM_INTERFACE_ENTRY(IBizEventSink)
    COM_INTERFACE_ENTRY2(IDispatch, ITribeChatDialogMgr)
    COM_INTERFACE_ENTRY(ISupportErrorInfo)
  END_COM_MAP()

  CTribeChatDlgMgr();
  ~CTribeChatDlgMgr() override;
  HRESULT FinalConstruct();

  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

  // ---- ITribeChatDialogMgr ----
  HRESULT GetChatDialog(IUnknown* pUserId, ULONG nFlags, VARIANT_BOOL bMinimize, IUnknown** ppChatDialog) override;
  HRESULT DestroyChatDialog(IUnknown* pUser) override;
  HRESULT GetSendIMShortcutKey(LONG* pKey) override;
  HRESULT SetSendIMShortcutKey(LONG nKey) override;
  HRESULT GetActiveChatDialog(BSTR* pUserId, IUnknown** ppAdapter) override;
  HRESULT FindChatDialog(BSTR bstrContactID, IUnknown** ppChatDialog) override;
  HRESULT FindChatDialogByHWND(HWND hWnd, IUnknown** ppChatDialog) override;
  HRESULT PostUnHandleEvents(BSTR bstrContactID) override;
  HRESULT GetChatDlgCount(LONG* plValue) override;
  HRESULT GetAdvItem(TribeAdvert* pAdvert) override;
  HRESULT AddPageViewCount() override;

  // ---- login events ----
  HRESULT OnBizEventId20(BSTR userId, IXParam* param) override;

  // ---- dialogs (GUI thread) ----
  bool HasTribeDialog(const CString& tribeId);
  ITribeChatDialogPtr OpenTribeDialog(const CString& tribeId);
  ITribeChatDialogPtr FindOrOpenTribeDialog(const CString& tribeId);
  HRESULT ShowTribeDialog(const CString& tribeId, ULONG nFlags, bool bMinimize, IUnknown** ppAdapter);
  HRESULT CallTribeDialogMethod(const CString& tribeId, const wchar_t* method, IUnknown* param);
  HRESULT CallTribeMethodIfOpen(const CString& tribeId, const wchar_t* method, IUnknown* param);
  void CallMethodOnAllTribeDialogs(const wchar_t* method, IUnknown* param);
  bool RemoveTribeDialog(ITribeChatDialog* dialog);
  HRESULT AppendQuietTribeMessages(const CString& tribeId, const CIMTextMessageVector& messages);
  void NotifyContactInitToTribeDialogs();
  HRESULT OpenTribeChatHistory(const CString& tribeId);

  // ---- bus handlers ----
  void OnSessionError(const _bstr_t& msg, IUnknownPtr param, IUnknownPtr sender, VARIANT_BOOL* filtered);
  void OnViewChatHistory(const _bstr_t& msg, IUnknownPtr param);
  void OnAdjustTribeBulletin(const _bstr_t& msg, IUnknownPtr param);
  void OnTribeMsgNotify(const _bstr_t& msg, IUnknownPtr param, IUnknownPtr sender);
  void OnTribeMsgNotifyQuiet(const _bstr_t& msg, IUnknownPtr param);
  void OnOperationTip(const _bstr_t& msg, IUnknownPtr param);
  void OnTribeScreenCaptured(const _bstr_t& msg, IUnknownPtr param);
  void OnBillboardChanged(const _bstr_t& msg, IUnknownPtr param);

  // ---- adverts (the refresh runs on a pool thread) ----
  void RefreshTribeAdverts();
  TribeAdPageView PageViewForTesting();
  size_t AdvertCountForTesting();

  // Tests: forgets the process's dialog list.
  static void ResetProcessStateForTesting();

 private:
  LONG m_lSendIMShortcutKey = -1;  // GUI thread only
  ITribeServicePtr m_spTribeService;
  CRITICAL_SECTION m_csAdverts;
  CRITICAL_SECTION m_csPageView;
  std::vector<TribeAdvert> m_vecAdverts;  // under m_csAdverts
  TribeAdPageView m_pageView;             // under m_csPageView
};

HRESULT CreateTribeChatDialogMgrObject(IUnknown* outer, REFIID riid, void** ppv);
