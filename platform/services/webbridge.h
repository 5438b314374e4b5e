// What a hosted web page of the login side is given by the modules around it: the workbench
// script object the page calls, and the page bridge that registers the page by name with the
// plugin-call services (so their answers can reach the page) and leaves them when the page closes.
// The stand-ins record every call; nothing is forwarded into a page here.
#pragma once
#include <string>
#include <vector>

#include "platform/com/comobject.h"
#include "platform/com/oleauto.h"
#include "platform/com/unknwn.h"
#include "platform/services/calllog.h"
#include "platform/ui/uiinterfaces.h"

// The plugin-call service: slot 9 registers a bridge under a name, slot 10 removes the name.
struct IPluginCallService : IUnknown {
  virtual HRESULT Reserved3() = 0;
  virtual HRESULT Reserved4() = 0;
  virtual HRESULT Reserved5() = 0;
  virtual HRESULT Reserved6() = 0;
  virtual HRESULT Reserved7() = 0;
  virtual HRESULT Reserved8() = 0;
  virtual HRESULT Attach(BSTR name, IUnknown* bridge) = 0;
  virtual HRESULT Detach(BSTR name) = 0;
};
QX_DEFINE_IID(IPluginCallService, "B3C1F0A2-5D47-4E8B-9A16-2F0C7E41D9A5");
struct PluginCallService;
QX_DEFINE_IID(PluginCallService, "E2CE2330-0793-49D3-A88A-4EE40EF4D261");
#define CLSID_PluginCallService __uuidof(PluginCallService)

// The second service a bridge is known to: slot 10 removes the name.
struct IPluginEventService : IUnknown {
  virtual HRESULT Reserved3() = 0;
  virtual HRESULT Reserved4() = 0;
  virtual HRESULT Reserved5() = 0;
  virtual HRESULT Reserved6() = 0;
  virtual HRESULT Reserved7() = 0;
  virtual HRESULT Reserved8() = 0;
  virtual HRESULT Reserved9() = 0;
  virtual HRESULT Unregister(BSTR name) = 0;
};
QX_DEFINE_IID(IPluginEventService, "6E0D9B7C-1A34-4F52-B8E9-C47A20D5F318");
struct PluginEventService;
QX_DEFINE_IID(PluginEventService, "85E19B8B-52FD-4429-8D72-8605121128B0");
#define CLSID_PluginEventService __uuidof(PluginEventService)

// The script object a hosted page sees as its "external" object.
class CSDKWorkBench final : public qx::com::ComObject<IUnknown> {
 public:
  explicit CSDKWorkBench(const wchar_t* name);
  const std::wstring& GetName() const { return name_; }

 private:
  ~CSDKWorkBench() override;
  std::wstring name_;
};

// Leaves the services a bridge was registered with, one after the other.
class CPluginCallServiceHandler {
 public:
  explicit CPluginCallServiceHandler(const wchar_t* name) : name_(name ? name : L"") {}
  virtual ~CPluginCallServiceHandler() = default;
  // The plugin-call service forgets the name (its slot 10).
  void Detach();
  // The second service forgets it (its slot 10).
  void Unregister();
  const std::wstring& GetName() const { return name_; }

 private:
  std::wstring name_;
};

// The bridge of one hosted page; registers itself under the name with the plugin-call service.
class CWebDispatchObject final : public qx::com::ComObject<IUnknown>, public CPluginCallServiceHandler {
 public:
  CWebDispatchObject(IUIComponent* page, const wchar_t* name);

 private:
  ~CWebDispatchObject() override = default;
  IUIComponentPtr page_;
};

namespace qx::services {
// ops "CreateWorkBench" / "ReleaseWorkBench" (args: the name), "Attach", "Detach" (plugin-call
// service) and "Unregister" (the second service); args: the name.
std::vector<ServiceCall> GetWebBridgeCalls();
void ClearWebBridgeCalls();
}  // namespace qx::services
