// The UI layer proxy stand-in (IUILayerProxy, class id {B215D1C5-92A1-4705-A92A-1CB87130B63F} in
// the core runtime's object table): the registry of UI adapters. RegisterUIAdapter names the
// adapter ("UIAdapter.<n>"), keeps a reference and queues the adapter's OnInitialize to the GUI
// loop (so it runs after the adapter's own registration steps); UnregisterUIAdapter calls
// OnUninitialize and drops it; ResetAdapter drops every registration of an adapter without
// calling it; Shutdown uninitialises what is left. Registered adapters that answer
// IUIWin32MessageFilter see the thread's input. Every call is recorded.
#pragma once
#include <string>
#include <vector>

#include "platform/ui/uiinterfaces.h"

namespace qx::ui {

// "Startup", "Shutdown", "RegisterUIAdapter UIAdapter.1", "UnregisterUIAdapter UIAdapter.1",
// "ResetAdapter UIAdapter.1 -1", "OnInitialize UIAdapter.1", "OnUninitialize UIAdapter.1".
std::vector<std::wstring> LayerProxyCalls();
void ClearLayerProxyCalls();
// Every registered adapter's ChangeSkinColor, in registration order, as the skin module calls it
// when the user picks a colour (GUI thread).
void ChangeSkinColorOfAdapters(ULONG color);
// The names registered now, in registration order.
std::vector<std::wstring> RegisteredAdapterNames();
// Tests: answers of the proxy's operations (S_OK by default); a failure of RegisterUIAdapter
// gives no name and keeps nothing.
void SetLayerProxyResults(HRESULT startup, HRESULT shutdown, HRESULT registerAdapter);
// Tests: every registration dropped (without calls), results back to S_OK, no records.
void ResetLayerProxyForTesting();

}  // namespace qx::ui
