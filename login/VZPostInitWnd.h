// The post-init window: a top-level web window where a user whose chosen domain has posts to set
// up finishes that; the page gets the workbench script object and a bridge to the plugin
// services. Closing it by the user asks the application to exit.
#pragma once
#include "core/UIBases.h"
#include "platform/base/cstring.h"
#include "platform/services/webbridge.h"

class CVZPostInitWnd : public CBusMsgHandler<CVZPostInitWnd, 1>, public CUIEventImpl<CVZPostInitWnd> {
 public:
  CVZPostInitWnd();
  ~CVZPostInitWnd() override;
  // Subscribes to nothing.
  static void RegisterBusMessages(BusBase&) {}

  HRESULT DispatchEvent(IUIComponent* component, LONG event, HWND hwnd, WPARAM wParam, LPARAM lParam, LONG* result,
                        BOOL* handled) override;

  // Only kept: the page finds the domain through its own services.
  void SetDomainId(const CString& id) { m_strDomainId = id; }
  const CString& GetDomainId() const { return m_strDomainId; }

  CSDKWorkBench* GetWorkBench() const { return m_pWorkBench; }
  CWebDispatchObject* GetDispatchObject() const { return m_pDispatch; }

 private:
  void OnCreateFinish();
  void OnDestroy();
  void ReleaseBridge();

  IUIComponentPtr m_spWebControl;
  CSDKWorkBench* m_pWorkBench = nullptr;
  CWebDispatchObject* m_pDispatch = nullptr;
  CString m_strDomainId;
};
