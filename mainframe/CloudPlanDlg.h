// The cloud-plan opt-in dialog. OK records the user's answer (the check box
// "ID_CLOUDPLAN_CHECKBOX") in "cop.ini" of the shared documents folder; the file's existence is
// what stops the offer. Its two links open help pages in the shared "Bulkorhelpcenter" window. A
// logout, a kick or a session error closes it. GUI thread only.
#pragma once
#include "core/UIBases.h"
#include "mainframe/ResponseLogoutHelper.h"

class CCloudPlanDlg : public ResponseLogoutHelper<CCloudPlanDlg>, public CUIEventImpl<CCloudPlanDlg> {
 public:
  CCloudPlanDlg();

  HRESULT DispatchEvent(IUIComponent* component, LONG event, HWND hwnd, WPARAM wParam, LPARAM lParam, LONG* result,
                        BOOL* handled) override;

  // Writes the check box's answer (nothing without the box); the default handling then ends the
  // run with IDOK.
  virtual void OnOK();

 private:
  void OpenHelpPage(bool first);
};

// [config] enable = "1" or "0" in cop.ini; the "DedUdiderivo" folder is made when missing. A failed
// write is logged only.
void WriteCloudPlanOption(bool enable);

// "<common documents>\DedUdiderivo\cop.ini"; empty when the documents folder is missing and
// createFolder is false.
CString GetCopIniPath(bool createFolder = false);
