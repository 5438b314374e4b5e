// Test support of the UI framework.
#include "platform/ui/testing.h"

#include "platform/ui/internal.h"
#include "platform/ui/layerproxy.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/uicore.h"
#include "platform/ui/webpage.h"
#include "platform/ui/winuser.h"

namespace qx::ui::testing {

// Clears UI state between tests. Windows are destroyed before the services behind them are reset,
// so an event a layout gets while closing still meets the state the test set up.
void DestroyAllWindows() {
  std::vector<detail::Component*> tops = detail::TopLevelComponents();
  for (detail::Component* c : tops) c->Destroy();
  detail::ReleaseAll(tops);
}

void ResetUIForTesting() {
  DestroyAllWindows();
  ResetMessageBoxesForTesting();
  ResetLayerProxyForTesting();
  ResetUICoreForTesting();
  SetSecureEditCodec({}, {});
  SetCharWidthForTesting({});
  ResetLayoutsForTesting();
  wm::ResetForTesting();
  qx::gui::ResetForTesting();
}

}  // namespace qx::ui::testing

namespace qx::ui::testing {

std::vector<std::wstring> WebControlHistory(IUIComponent* web) {
  // A null pointer and a foreign implementation both fail this cast, and so give an empty history
  // like a component of another kind.
  auto* c = dynamic_cast<detail::Component*>(web);
  if (!c || c->Kind() != L"web") return {};
  return c->WebHistory();
}

}  // namespace qx::ui::testing
