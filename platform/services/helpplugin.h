// The help-plugin service: the help plugin's app key. The stand-in reads it from
// sim\helpplugin.ini ([plugin] appkey) next to the executable, or from the file a test names.
// Standing in for the tool-window manager, it also tells what the client asked to open:
// "sim: help page appkey=K tab=T" for "vz.ui.vztoolwndmgr.openpluginservice",
// "sim: wholesale help centre" for "vz.ui.vztoolwndmgr.openBulkorhelpcenter" and
// "sim: history message manager" for "vz.ui.vztoolwndmgr.openhismsgmgr".
#pragma once
#include <string>
#include <vector>

#include "platform/com/oleauto.h"
#include "platform/com/unknwn.h"

struct IHelpPluginService : IUnknown {
  // *appKey is a new BSTR for the caller to free.
  virtual HRESULT GetAppKey(BSTR* appKey) = 0;
};
QX_DEFINE_IID(IHelpPluginService, "B28DD48C-A765-4A61-A7C9-097EDD30C1D3");

struct HelpPluginService;
QX_DEFINE_IID(HelpPluginService, "413658F6-0A97-40C5-BF8B-8851846121D9");
#define CLSID_HelpPluginService __uuidof(HelpPluginService)

namespace qx::services {
// Empty: the file next to the executable.
void SetHelpPluginFile(const std::wstring& path);
// What the tool-window requests asked, oldest first: "help page appkey=K tab=T",
// "wholesale help centre" or "history message manager".
std::vector<std::wstring> GetHelpCenterOpenings();
void ClearHelpCenterOpenings();
}  // namespace qx::services
