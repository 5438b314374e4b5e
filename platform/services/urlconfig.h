// The URL configuration: named sets of addresses and texts by key. The stand-in reads them from
// the installation file "urlconfig.ini" beside the executable: the set named "" is the section
// [default], any other set the section of its name. A key that is absent reads as the empty text
// with S_FALSE. The sites the client offers are the values of [sites], in file order.
#pragma once
#include <string>

#include "platform/com/oleauto.h"
#include "platform/com/unknwn.h"
#include "platform/services/slots.h"

struct IUrlConfigObject : IUnknown {
  virtual HRESULT GetValue(BSTR key, BSTR* value) = 0;  // 3
  // The text shown for the set: its "DisplayText", else the set's name.
  virtual HRESULT GetDisplayText(BSTR* text) = 0;  // 4
};
QX_DEFINE_IID(IUrlConfigObject, "13C3B6DB-6B8C-4CA6-85C4-62F869DAB902");

struct IUrlConfig : IUnknown {
  // Every name gives a set (an unknown one is empty).
  virtual HRESULT GetConfig(BSTR name, IUrlConfigObject** config) = 0;  // 3
  QX_RESERVED_SLOT(4) QX_RESERVED_SLOT(5) QX_RESERVED_SLOT(6)
  // The site ids, one per line ("\n"); empty when [sites] lists none.
  virtual HRESULT GetSiteIds(BSTR* ids) = 0;  // 7
};
QX_DEFINE_IID(IUrlConfig, "9582723B-5A91-4C80-98F0-53BB58F369B9");

struct UrlConfig;
QX_DEFINE_IID(UrlConfig, "4B2729D8-F403-4CB2-A8D8-F11DDC6426F6");
#define CLSID_UrlConfig __uuidof(UrlConfig)

namespace qx::services {
// Tests: read another file (empty: the installation's again).
void SetUrlConfigFile(const std::wstring& path);
}  // namespace qx::services
