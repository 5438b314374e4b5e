// The cloud-plan opt-in dialog. Its confirming button records the user's answer (the check box
// "ID_CLOUDPLAN_CHECKBOX") in "cop.ini" of the shared documents folder; the file's existence is
// what stops the offer. A logout, a kick or a session error closes it.
#pragma once
#include "core/BusMsgHandler.h"
#include "core/UIBases.h"

class CCloudPlanDlg : public CBusMsgHandler<CCloudPlanDlg, 1>, public CUIEventImpl<CCloudPlanDlg> {
 public:
  static void RegisterBusMessages(BusBase& bus);

  CCloudPlanDlg();

  HRESULT DispatchEvent(IUIComponent* component, LONG event, HWND hwnd, WPARAM wParam, LPARAM lParam, LONG* result,
                        BOOL* handled) override;

  void OnCloseReq(const _bstr_t& msg, IUnknownPtr param);

 private:
  void WriteAnswer();
};

// "<common documents>\DedUdiderivo\cop.ini"; empty when the documents folder is missing and
// createFolder is false.
CString GetCopIniPath(bool createFolder = false);
