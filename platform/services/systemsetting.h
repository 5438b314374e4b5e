// The system-settings window, a component of another module. Its operations stand in the order
// callers rely on; the ones no caller of this client uses are kept as placeholders so the later
// ones keep their places.
//
// The stand-in records every call (op "SetTabIndex" {index}, "SetIsLogin" {value}, "ShowNew",
// "ShowExisting", "SetSubPage" [text], "SelectTab" [tab id] {page}, "Activate") and answers S_OK; it opens no window.
#pragma once
#include <vector>

#include "platform/com/oaidl.h"
#include "platform/services/calllog.h"

struct ISystemSettingAdapter : IDispatch {
  virtual HRESULT SetTabIndex(LONG index) = 0;
  virtual HRESULT SetIsLogin(VARIANT_BOOL isLogin) = 0;
  virtual HRESULT ShowNew() = 0;
  virtual HRESULT Reserved1() = 0;
  virtual HRESULT ShowExisting() = 0;
  // The text of the sub-page to show within the page.
  virtual HRESULT SetSubPage(BSTR subPage) = 0;
  // Selects the tab of that id on the page.
  virtual HRESULT SelectTab(LONG page, BSTR tabId) = 0;
  virtual HRESULT Reserved4() = 0;
  virtual HRESULT Reserved5() = 0;
  virtual HRESULT Activate() = 0;
};
QX_DEFINE_IID(ISystemSettingAdapter, "111A5176-9898-4E2F-BD5F-60FFD51AE046");

struct SystemSettingAdapter;
QX_DEFINE_IID(SystemSettingAdapter, "EF97F564-BAC4-4B6A-83C3-F72E17524966");
#define CLSID_SystemSettingAdapter __uuidof(SystemSettingAdapter)

namespace qx::services {
std::vector<ServiceCall> GetSystemSettingCalls();
void ClearSystemSettingCalls();
}  // namespace qx::services
