// The lost-plugin list: a window showing the server's page about the current user's lost plugins,
// requested with a form POST of the user's id and the plugins in question. An outside component
// creates it by class id and registers it with the page address ("url") and the plugins
// ("parameter"); it does not remove its core instance, that is left to its opener. GUI thread only.
#pragma once
#include <cstdint>

#include "core/UIBases.h"
#include "idl/ISchemeBase.h"
#include "platform/com/com.h"
#include "platform/com/oaidl.h"

extern const CLSID kLostPluginListClassId;

class CLostPluginList : public CBusMsgHandler<CLostPluginList, 0>,
                        public ISupportErrorInfoImpl<IUIAdapter>,
                        public CUIAdapterEventImpl<CLostPluginList>,
                        public CUIAdapterImpl<CLostPluginList>,
                        public CComCoClass<CLostPluginList, &kLostPluginListClassId> {
 public:
  DECLARE_NOT_AGGREGATABLE(CLostPluginList)

  BEGIN_COM_MAP(CLostPluginList)
    COM_INTERFACE_ENTRY(IUIAdapter)
    COM_INTERFACE_ENTRY2(IDispatch, IUIAdapter)
    COM_INTERFACE_ENTRY(IMsgHandler)
    COM_INTERFACE_ENTRY(IUIEventPoint)
    COM_INTERFACE_ENTRY(ISupportErrorInfo)
  END_COM_MAP()

  CLostPluginList();

  // Reads "url" and "parameter" of the tree; E_FAIL (nothing kept) without a current user id.
  HRESULT OnAdapterRegister(IUnknown* param) override;
  // Loads the layout and finds the web control.
  HRESULT OnInitialize() override;
  // No named calls: E_FAIL, STG_E_INVALIDPARAMETER for a null name.
  HRESULT CallMethod(BSTR method, IUnknown* in, IUnknown** out) override;
  HRESULT DispatchEvent(IUIComponent* component, LONG event, HWND hwnd, WPARAM wParam, LPARAM lParam, LONG* result,
                        BOOL* handled) override;

  const CString& GetUrl() const { return m_strUrl; }
  const CString& GetPostBody() const { return m_strPostBody; }

 private:
  void Navigate();
  // True when the notification was handled (a record came with it).
  bool OnNotify(WPARAM record);

  IUIComponentPtr m_pWebControl;
  CString m_strUrl;
  CString m_strPostBody;
};

// The POST body: "longId=" + user id + "&plugins=" + plugins, the values URL-encoded in code page
// 936 (the form encoding the request declares).
CString MakeLostPluginsBody(const CString& userId, const CString& plugins);
// The body as code-page-936 bytes without a terminating zero, in a VT_ARRAY | VT_UI1 variant;
// VT_EMPTY when it cannot be made.
_variant_t MakeLostPluginsPostData(const CString& body);

// The lost-plugin list's display schedule in the user's options "LostPluginListPopOption" and
// "LostPluginListPopLastTime" (seconds since 1970 of the last save). Both operations report false,
// changing nothing, when the option store cannot be had.
class CLostPluginsScheme : public CSchemeBase {
 public:
  bool LoadScheme() override;
  // Writes the value, then stamps the last time with now and writes it.
  bool SaveScheme() override;
  // The value only: no stamp, no save.
  int SetScheme(int value) override;
  int GetScheme() override { return m_nScheme; }
  int64_t GetLastTime() const { return m_tLastTime; }

 private:
  int m_nScheme = 4;
  int64_t m_tLastTime = 0;
};

HRESULT CreateLostPluginList(IUnknown* outer, REFIID riid, void** ppv);
