// The main frame object at the end of a session and for the roaming settings.
#include "mainframe/MainFrameObject.h"

void CMainFrameObject::OnSkinChangedRoam(const _bstr_t&, IUnknownPtr) {}
void CMainFrameObject::OnSystemSettingRoam() {}
void CMainFrameObject::OnEServiceTribeMergeRoam(const _bstr_t&, IUnknownPtr) {}

void CMainFrameObject::CloseSessionWindows() {
  m_pTribeShellReceiver = nullptr;
  m_pTribeProtocolMgr = nullptr;
}
