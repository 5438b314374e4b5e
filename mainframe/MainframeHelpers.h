// Small services of the main-window side that the frame manager calls: the skin-target component,
// the guide to the mobile client before the client closes, and the workbench home plugin.
#pragma once
#include <map>

#include "core/XParamHelpers.h"
#include "platform/base/guid.h"
#include "platform/services/skinmanager.h"
#include "platform/ui/uidefs.h"

// The skin-target component (default instance, ISkinTargetComponent); the caller checks first that
// it exists (HasCoreObject), so nothing is created here. *out is released first.
HRESULT GetSkinTargetComponent(ISkinTargetComponent** out);

// The guide to the mobile client: false at once while a guide is already open; true at once when
// the per-user integer option "GuideToMobile" is non-zero; otherwise the guide runs modally
// ("mainframe\CloseGuideToMobile.xml", "ID_CLOSE_GUIDETOMOBILE_DLG") and the answer is true only
// for its confirming button (result 1).
bool ShowCloseGuideToMobileDlg(HWND parent);

// The per-user option "GuideToMobile"; 0 when it is missing or cannot be read.
int GetGuideToMobileOption();

// The window of the workbench home plugin (default instance, IUIAdapter).
struct PluginUIComponent;
QX_DEFINE_IID(PluginUIComponent, "1F77C540-8D57-4CF0-AA75-41CBA9804513");
#define CLSID_PluginUIComponent __uuidof(PluginUIComponent)

// The request "vz.ui.pluginui.createplugin".
struct CreatePluginParam {
  CString pluginId;
  CString pluginInstanceId;
  int pluginContainerPtr = 0;  // an address; 0: no container
  int x = 0;
  int y = 0;

  void Serialize(XParamNodeWriter& w) const {
    WriteStringField(w, {L"pluginId", &pluginId});
    WriteStringField(w, {L"pluginInstanceId", &pluginInstanceId});
    WriteIntField(w, {L"pluginContainerPtr", &pluginContainerPtr});
    WriteIntField(w, {L"x", &x});
    WriteIntField(w, {L"y", &y});
  }
};

// Brings the home plugin's window forward (shown with 5, raised) when it exists, otherwise asks for
// the plugin to be created (CreateBenchHomePlugin).
void ShowPluginHomeWindow();
// Posts "vz.ui.pluginui.createplugin" (default bus, flag 1, no sender) for "bench" / "bench_homepage".
void CreateBenchHomePlugin();

// The help plugin's app key from the help-plugin service; empty when the service or the value is
// missing.
_bstr_t GetHelpPluginAppKey();

// The help centre at a tab: the wholesale site's users ("dezodire") get their own help centre
// ("vz.ui.vztoolwndmgr.openBulkorhelpcenter", no parameter), everyone else the help plugin's page
// ("vz.ui.vztoolwndmgr.openpluginservice" with the items appkey and tab); posted on the default bus.
void OpenHelpCenter(const CString& tab);

// A new tree whose root holds one element per map entry (key order) named after the field, the
// entry's value as its text and the key as its child "id"; a failure is raised as zq::ComErrEx.
void MakeItemXParam(IXParamPtr& out, const XParamField<const std::map<CString, CString>>& field);
