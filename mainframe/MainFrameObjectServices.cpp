// The main frame object's small services: working set, system details, secure-input control, skin
// colour and transparency, remote-assistance notices, setting roaming and the session's end.
#include "mainframe/MainFrameObject.h"

void CMainFrameObject::TrimWorkingSet(float, UINT) {}
void CMainFrameObject::ReduceWorkingSet() {}
void CMainFrameObject::ReduceWorkingSetIfIdle() {}
void CMainFrameObject::RunSystemDetailStamp() {}
void CMainFrameObject::UpdateSecureEditControl() {}
void CMainFrameObject::ApplySkinColor(ULONG) {}
void CMainFrameObject::SetFrameAlpha(BYTE) {}
void CMainFrameObject::ApplySavedTransparency() {}
HRESULT CMainFrameObject::ChangeSkinColor(ULONG color) {
  CUIEventBase::ChangeSkinColor(color);
  return S_OK;
}
void CMainFrameObject::OnTransparenceChange(const _bstr_t&, IUnknownPtr, IUnknownPtr, VARIANT_BOOL*) {}
void CMainFrameObject::OnRemoteAssistEnd(const _bstr_t&, IUnknownPtr) {}
void CMainFrameObject::OnRemoteAssistInitFail(const _bstr_t&, IUnknownPtr) {}
void CMainFrameObject::OnRemoteAssistErrorUnknown(const _bstr_t&, IUnknownPtr) {}
void CMainFrameObject::OnRemoteAssistNetError(const _bstr_t&, IUnknownPtr) {}
void CMainFrameObject::OnRemoteAssistDestVersionTooLow(const _bstr_t&, IUnknownPtr) {}
void CMainFrameObject::OnRemoteAssistSelfVersionTooLow(const _bstr_t&, IUnknownPtr) {}
void CMainFrameObject::OnSkinChangedRoam(const _bstr_t&, IUnknownPtr) {}
void CMainFrameObject::OnSystemSettingRoam() {}
void CMainFrameObject::OnEServiceTribeMergeRoam(const _bstr_t&, IUnknownPtr) {}
void CMainFrameObject::CloseSessionWindows() {
  m_pTribeShellReceiver = nullptr;
  m_pTribeProtocolMgr = nullptr;
}
