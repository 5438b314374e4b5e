// Outside components that end what they keep for the signed-in user when the session ends, and
// the setting-roaming service. One stand-in class stands for the end-of-session components; each
// answers its own interface id with the one call EndSession. Every EndSession (these and the chat
// rebuild and tribe advert services') goes to one log with its class id.
#pragma once
#include <vector>

#include "platform/com/comip.h"
#include "platform/com/oleauto.h"
#include "platform/com/unknwn.h"
#include "platform/services/calllog.h"

// The shape every end-of-session interface below has.
struct IEndSessionTarget : IUnknown {
  virtual HRESULT EndSession() = 0;
};
_COM_SMARTPTR_TYPEDEF(IEndSessionTarget, IID_IUnknown);

#define QX_END_SESSION_TARGET(n, clsid, iid)                  \
  struct SessionEndClass##n;                                  \
  QX_DEFINE_IID(SessionEndClass##n, clsid);                   \
  struct ISessionEndTarget##n : IEndSessionTarget {};         \
  QX_DEFINE_IID(ISessionEndTarget##n, iid);

QX_END_SESSION_TARGET(1, "4115919E-EDB9-4B63-BB48-FF7B3384C40D", "C2588D70-0DD9-47E9-B810-435CD8712D3F")
QX_END_SESSION_TARGET(2, "B88EB36A-73FF-4D5E-B2A3-C191155C166D", "FE3D51E6-8B9E-40AD-BE75-8B849B88A94C")
QX_END_SESSION_TARGET(4, "C4D1928B-BAE0-4C00-8FA3-2207C89086BE", "7B3C049E-F045-4AEC-8E4C-105588177301")
QX_END_SESSION_TARGET(5, "3D227989-4F57-4B95-AB15-ED8A91411FE9", "B097946C-E1BD-4731-8E7E-249FD444A5F7")
QX_END_SESSION_TARGET(6, "37940B65-DA09-4B26-B5C8-253255414E4E", "6F664F93-B940-40E2-B132-A7399E33EC43")
QX_END_SESSION_TARGET(7, "2CE30983-0E25-414C-B5B4-46374238316F", "37DADACE-125F-40E3-A7B3-F52C2EDC3A27")
QX_END_SESSION_TARGET(8, "A81C6E90-B607-46D9-9621-E13A2FC58402", "A983EDAE-3013-467E-A06F-50D0BCBA265A")
QX_END_SESSION_TARGET(9, "6F912BCA-03BB-4711-A055-EBA2A3E1D156", "D14A1759-E01D-4451-A015-700AF803D4A9")
#undef QX_END_SESSION_TARGET

// A session object the end of a session only drops from the object table.
struct SessionDroppedClass;
QX_DEFINE_IID(SessionDroppedClass, "C0FC5827-10D6-48D2-8A84-716C624CFFA1");

struct ISettingRoamService : IUnknown {
  // Whether the system settings roam from now on.
  virtual HRESULT SetSystemSettingRoam(VARIANT_BOOL roam) = 0;
};
QX_DEFINE_IID(ISettingRoamService, "42A3678C-5323-4060-8613-C46C193D9287");
_COM_SMARTPTR_TYPEDEF(ISettingRoamService, __uuidof(ISettingRoamService));
struct SettingRoamService;
QX_DEFINE_IID(SettingRoamService, "E83E6C4E-9F5E-4DC4-9A27-97139C1BFD04");
#define CLSID_SettingRoamService __uuidof(SettingRoamService)

namespace qx::services {
// op "EndSession", args: the class id ("{...}", upper case).
std::vector<ServiceCall> GetEndSessionCalls();
void ClearEndSessionCalls();
void RecordEndSession(REFCLSID clsid);
// The conditional components (rows that end only what exists) come into being, as their owners
// make them during a session.
void CreateSessionEndInstances();
// op "SetSystemSettingRoam", numbers: 1 or 0.
std::vector<ServiceCall> GetSettingRoamCalls();
void ClearSettingRoamCalls();
}  // namespace qx::services
