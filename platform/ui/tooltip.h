// The client utilities' balloon tip: a small top-level window beside a component with a text (and
// a title), which can go away by itself after a time. Headless it is the window
// "ID_NEWTOOLTIP_WND" of "common\newtooltip.xml", so the driver's dump shows it while it is up.
// GUI thread only.
#pragma once
#include "platform/base/cstring.h"
#include "platform/ui/uiinterfaces.h"

class CNewToolTip {
 public:
  // name: the tip's name; parent: the component the tip's position is relative to. The other
  // values (style, topmost, two reserved) are kept only.
  CNewToolTip(const wchar_t* name, IUIComponent* parent, int style, bool topMost, int reserved1, int reserved2);
  ~CNewToolTip();
  CNewToolTip(const CNewToolTip&) = delete;
  CNewToolTip& operator=(const CNewToolTip&) = delete;

  void EnableAutoDestroy(bool enable) { autoDestroy_ = enable; }
  void SetAutoDestroyTime(UINT ms) { autoDestroyMs_ = ms; }
  void SetClickDestroy(bool enable) { clickDestroy_ = enable; }
  // Shows text (and title) with the tip's corner at (x, y) of the parent; with auto-destroy on, the
  // tip hides itself once the time has passed on the clock. icon and width are kept only.
  void ShowTip(const CString& text, int x, int y, const CString& title, int icon, int width);
  void UnShowTip();

  bool IsShown() const;
  const CString& GetName() const { return name_; }
  const CString& GetText() const { return text_; }
  // Screen position of the last ShowTip.
  POINT GetPosition() const { return position_; }

 private:
  void KillAutoTimer();

  CString name_;
  IUIComponentPtr parent_;
  IUIComponentPtr window_;
  CString text_;
  POINT position_{0, 0};
  bool autoDestroy_ = false;
  bool clickDestroy_ = false;
  UINT autoDestroyMs_ = 0;
  UINT_PTR timer_ = 0;
};
