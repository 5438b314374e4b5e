// The page a web control hosts, as far as the layer reaches it: command 1166 hands out its browser
// object ("pBrowser", a pointer the control owns), which runs a named script function of the page.
//
// The stand-in fetches nothing ("zorres:" pages are the client's own resources, others are not
// loaded either): a navigate (command 48) loads the page at once, and from the loop the control
// reports the finished load with notification 78, code 1, to the layouts above it (only the last
// of several navigations queued before the loop ran is reported). A navigate's form POST is kept as
// the properties "post" (the "postData" bytes read in code page 936, shown by the dump) and
// "headerData". A script call runs only on a loaded page; each one that ran is recorded, and the
// dump shows the last.
#pragma once
#include <string>
#include <vector>

#include "platform/ui/uiinterfaces.h"

namespace qx::ui {

// One argument of a script call: the variant type (8 text, 22 integer) and its text.
struct JsArg {
  LONG type = 0;
  std::wstring value;
};

class WebBrowser {
 public:
  virtual ~WebBrowser() = default;
  // Runs name(args) on the page; false when no page is loaded (nothing runs).
  virtual bool RunScript(const std::wstring& name, const std::vector<JsArg>& args) = 0;
  // The window of the page (the control's window).
  virtual HWND PageHwnd() const = 0;
};

// The notification code of a finished page load.
constexpr UINT kWebNotifyLoaded = 1;

// What a component's notification (event 78) carries in wParam: the control's window, its id and
// the notification header, whose code says what happened.
struct UINotifyRecord {
  HWND hwnd;
  const wchar_t* id;
  const NMHDR* header;
};

namespace testing {
// What the web control went through, oldest first: "navigate URL", "loaded URL", "command 56" and
// "command 1220" (the page's own commands, which the stand-in does not act on) and each script call
// that ran as NAME(ARG, ...) (text arguments quoted). Empty for a component that is no web control.
std::vector<std::wstring> WebControlHistory(IUIComponent* web);
}  // namespace testing

}  // namespace qx::ui
