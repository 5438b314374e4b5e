// The update service of the client: a version check answered on the bus, and the start of an
// update. The stand-in answers CheckVersion(reply) by posting reply with the JSON text
// {"version_check_get_response": {"version", "guideType", "message"}} as the parameter's root
// text: the version offered by "sim.update.offer VERSION [GUIDE]" (default: none, so the answer
// names the installed version with guide type 0). StartUpdate starts the simulated updater
// (CUpdateWrapper::RunServiceEx "/CEnumUpdateMode:UpdateMode_Normal"). Calls are recorded:
// "CheckVersion" (args: the reply name), "StartUpdate" (numbers: the two).
#pragma once
#include <string>
#include <vector>

#include "platform/com/oleauto.h"
#include "platform/com/unknwn.h"
#include "platform/services/calllog.h"

struct IUpdateService : IUnknown {
  virtual HRESULT CheckVersion(BSTR replyMessage) = 0;
  virtual HRESULT StartUpdate(LONG first, LONG second) = 0;
};
QX_DEFINE_IID(IUpdateService, "47887254-A1F9-4275-9657-268F14C697CB");

struct UpdateService;
QX_DEFINE_IID(UpdateService, "4767A7AA-3120-46C0-9D0B-428D5E4CBF0B");
#define CLSID_UpdateService __uuidof(UpdateService)
