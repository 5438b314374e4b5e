// The send-to dialog: the user names someone to chat with (a site from the list and an account id)
// and the dialog opens that chat, closing once the person is known to be reachable. Which sites the
// list offers is decided per user site by the installation's Lua script.
#pragma once
#include <vector>

#include "core/BusMsgHandler.h"
#include "core/UIEventImpl.h"
#include "idl/ISendToDialog.h"
#include "platform/base/cstring.h"
#include "platform/com/atlcom.h"
#include "platform/ui/uibase.h"

inline constexpr wchar_t kSendToLayout[] = L"IM\\SendTo.xml";
inline constexpr wchar_t kSendToDialogId[] = L"ID_SENDTO_DLG";
// Private window messages: someone refuses everyone (no data); the person does not exist (the long
// parameter is a wchar_t[] from new[], which the receiver deletes).
inline constexpr LONG kSendToDenyAllMessage = 7025;
inline constexpr LONG kSendToContactNotExistMessage = 7026;
// The site script, under the version directory.
inline constexpr wchar_t kSendToSiteScript[] = L"configurations\\specify_user_exclude_site.lua";
// The sandbox of one filtering.
inline constexpr size_t kSiteScriptMemoryLimit = 4u << 20;
inline constexpr int kSiteScriptInstructionLimit = 1000000;

// The candidates the script keeps, in order. include: is_include decides, else is_exclude. Empty
// when the current user's id cannot be read or the script cannot be loaded and run.
std::vector<CString> FilterSendToSites(bool include, const std::vector<CString>& candidates);
// The same with a script file of the caller's choosing (a layer path).
std::vector<CString> FilterSendToSites(bool include, const std::vector<CString>& candidates,
                                       const CString& scriptPath);

class CSendToSomePerson : public CBusMsgHandler<CSendToSomePerson, 0>,
                          public CUIEventImpl<CSendToSomePerson>,
                          public ISendToDialog,
                          public CComCoClass<CSendToSomePerson, &GUID_NULL> {
 public:
  BEGIN_COM_MAP(CSendToSomePerson)
    COM_INTERFACE_ENTRY(IMsgHandler)
    COM_INTERFACE_ENTRY(ISendToDialog)
  END_COM_MAP()

  CSendToSomePerson();

  HRESULT ShowModal(IUIComponent* parent, HWND owner, BSTR initId) override;

  HRESULT DispatchEvent(IUIComponent* component, LONG event, HWND hwnd, WPARAM wParam, LPARAM lParam, LONG* result,
                        BOOL* handled) override;

  void OnCreateComponentFinish(IUIComponent* component, WPARAM created);
  void OnSendTo(BOOL* handled);
  void OnDenyAllNotify();
  void OnContactNotExistNotify(LPARAM text);

  void OnSendToDlgClose(const _bstr_t& msg, IUnknownPtr param, IUnknownPtr sender, VARIANT_BOOL* pbFiltered);
  void OnDenyAll(const _bstr_t& msg, IUnknownPtr param, IUnknownPtr sender, VARIANT_BOOL* pbFiltered);
  void OnContactNotExist(const _bstr_t& msg, IUnknownPtr param, IUnknownPtr sender, VARIANT_BOOL* pbFiltered);

  std::vector<CString> m_vecSiteList;
  CString m_strUserId;
};

// The object table's creation function of CLSID_SendToSomePerson.
HRESULT CreateSendToSomePersonObject(IUnknown* outer, REFIID riid, void** ppv);
