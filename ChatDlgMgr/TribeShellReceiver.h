// The tribe shell commands ("im.biz.cmddisp.shellnotify.zorim.tribe..."): open a tribe's chat,
// join or visit a tribe, its information, management and settings pages, enable a tribe, and the
// service-page size request. Made and held by the main frame object while the contacts are ready.
#pragma once
#include "core/BusMsgHandler.h"
#include "idl/ITribeShellReceiver.h"
#include "platform/base/cstring.h"
#include "platform/com/atlcom.h"
#include "platform/com/com.h"

class CTribeShellReceiver : public CBusMsgHandler<CTribeShellReceiver, 1>,
                            public ITribeShellReceiver,
                            public ATL::CComCoClass<CTribeShellReceiver> {
 public:
  BEGIN_COM_MAP(CTribeShellReceiver)
    COM_INTERFACE_ENTRY(IMsgHandler)
    COM_INTERFACE_ENTRY(ITribeShellReceiver)
  END_COM_MAP()

  CTribeShellReceiver() = default;
  ~CTribeShellReceiver() override = default;
  static void RegisterBusMessages(BusBase& bus);

  // Tells the command dispatcher which tribe verbs are served ("tribeselkey" included).
  HRESULT AnnounceTribeShellCommands() override;

  void OnTribeSendMsg(const _bstr_t& msg, IUnknownPtr param, IUnknownPtr sender, VARIANT_BOOL* filtered);
  void OnTribeJoin(const _bstr_t& msg, IUnknownPtr param, IUnknownPtr sender, VARIANT_BOOL* filtered);
  void OnTribeShowMgr(const _bstr_t& msg, IUnknownPtr param, IUnknownPtr sender, VARIANT_BOOL* filtered);
  void OnTribeInfo(const _bstr_t& msg, IUnknownPtr param, IUnknownPtr sender, VARIANT_BOOL* filtered);
  void OnTribeVisit(const _bstr_t& msg, IUnknownPtr param, IUnknownPtr sender, VARIANT_BOOL* filtered);
  void OnTribeEnable(const _bstr_t& msg, IUnknownPtr param, IUnknownPtr sender, VARIANT_BOOL* filtered);
  void OnTribeSetting(const _bstr_t& msg, IUnknownPtr param, IUnknownPtr sender, VARIANT_BOOL* filtered);
  void OnTribeServiceSize(const _bstr_t& msg, IUnknownPtr param, IUnknownPtr sender, VARIANT_BOOL* filtered);
};

// The object table's creation function of CLSID_TribeShellReceiver.
HRESULT CreateTribeShellReceiverObject(IUnknown* outer, REFIID riid, void** ppv);

// The tribe's chat opened on the tab named by the text.
HRESULT OpenTribeChatWithTab(const CString& tribeId, const CString& tabId);
// The management page index of a "page" value (without regard to case); -1 for another value.
LONG TribeManagePageIndex(const CString& page);
// The prefix, one ".", and the suffix as Base64 of its GBK bytes.
CString BuildSuffixedName(const CString& prefix, const CString& suffix);
