// The data-directory chooser: the event handler of the modal dialog in which the user picks the
// machine-wide data folder of the client ("mainframe\DataPathUserCheck.xml", window
// "ID_CHECK_DLG"). The dialog checks the folder, has the directory provider record it and ends
// with 1; the cancel button ends it with 2.
//
// On this system a folder must be an absolute path whose parent folder exists; the system's own
// folders (/usr, /etc, /bin, /lib, /boot, /proc, /sys, /dev, /var and the machine root's Windows
// folder) are refused unless the folder lies in the machine root's common documents folder.
#pragma once
#include "core/UIEventImpl.h"
#include "platform/base/cstring.h"

// Where the client keeps its data when the user has not chosen: the common documents folder's
// "DedUdiderivo" folder. One instance for the process.
class CDataSettingMgr {
 public:
  static CDataSettingMgr& Instance();
  // Layer form, with a trailing backslash.
  HRESULT GetDefaultDir(CString& dir) const;

 private:
  CDataSettingMgr() = default;
};

class CDataPathMgr : public CUIEventImpl<CDataPathMgr>, public CUIObjectImpl<CDataPathMgr> {
 public:
  CDataPathMgr();
  ~CDataPathMgr() override;

  HRESULT DispatchEvent(IUIComponent* component, LONG event, HWND hwnd, WPARAM wParam, LPARAM lParam, LONG* result,
                        BOOL* handled) override;

 private:
  LONG OnCreate(IUIComponent* root);
  void OnChoose();
  void OnOk(IUIComponent* component);
  void ResetToDefaultDir();
  void SetEditText(const CString& text);
  void ShowWarning(const CString& text);
  void ShowWarningKey(const wchar_t* key);

  IUIComponentPtr m_spPathEdit;
};

// The folder a typed path names, in the form it is checked and stored: "\" separators, "." and
// ".." resolved, a trailing "\"; the root alone becomes its "DedUdiderivoData\" folder. Empty for
// a path that does not start at the root (relative paths, drive letters).
CString NormalizeDataPath(const CString& typed);

// A new chooser with one reference (the caller's).
CDataPathMgr* CreateDataPathMgr();
