// The workbench service: plugin calls. The stand-in records each call and answers S_OK unless a
// test sets another answer; the plugin's answers would come through the plugin-call service.
#pragma once
#include <vector>

#include "platform/com/oleauto.h"
#include "platform/com/unknwn.h"
#include "platform/services/calllog.h"

struct IWorkbenchService : IUnknown {
  virtual HRESULT CallPlugin(BSTR pluginId, BSTR sourceTag, BSTR requestId, BSTR method, BSTR args, BSTR key) = 0;
};
QX_DEFINE_IID(IWorkbenchService, "C3EAA80D-BBD6-4443-B606-27065A4E9E09");

struct WorkbenchService;
QX_DEFINE_IID(WorkbenchService, "ED85ACC6-2953-43FD-B66A-5F14822E3BDB");
#define CLSID_WorkbenchService __uuidof(WorkbenchService)

namespace qx::services {
// op "CallPlugin"; args in call order: plugin id, source tag, request id, method, args, key.
std::vector<ServiceCall> GetWorkbenchCalls();
void ClearWorkbenchCalls();
void SetWorkbenchAnswer(HRESULT hr);
}  // namespace qx::services
