// A stand-in's own window from a layout of uiresources/sim, shared by the stand-ins that show one:
// its owner hears the user's close (OnUserClose) and clicks (OnClick(control id) -> handled), or
// every control notification when it has OnCommand(control id, code) -> handled.
// GUI thread only.
#pragma once
#include <atomic>

#include "platform/ui/uibase.h"
#include "platform/ui/winuser.h"
#include "platform/zqcore/guiloop.h"

namespace qx::services {

template <class Owner>
class OwnWindow final : public CUIEventBase {
 public:
  OwnWindow(Owner* owner, const wchar_t* layout, const wchar_t* root) : CUIEventBase(layout, root), owner_(owner) {}
  HRESULT QueryInterface(REFIID riid, void** ppv) override { return QueryUIInterface(riid, ppv); }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  void Orphan() { owner_ = nullptr; }
  HRESULT DispatchEvent(IUIComponent* component, LONG event, HWND hwnd, WPARAM wParam, LPARAM lParam, LONG* result,
                        BOOL* handled) override {
    bool mine = false;
    if (event == WM_CLOSE && owner_) {
      owner_->OnUserClose();
      mine = true;
    } else if (event == qx::ui::kEventCommand && owner_ && wParam) {
      const auto* record = reinterpret_cast<const UICommandRecord*>(wParam);
      const WORD code = static_cast<WORD>(record->code & 0xFFFF);
      if constexpr (requires(Owner* o) { o->OnCommand(record->id, code); }) {
        if (record->id) mine = owner_->OnCommand(record->id, code);
      } else {
        if (record->id && code == qx::ui::kNotifyClick) mine = owner_->OnClick(record->id);
      }
    }
    if (mine) {
      if (handled) *handled = TRUE;
      if (result) *result = 0;
      return S_OK;
    }
    return CUIEventBase::DispatchEvent(component, event, hwnd, wParam, lParam, result, handled);
  }

 private:
  Owner* owner_;
  std::atomic<ULONG> refs_{1};
};

// Makes the window of a stand-in; null when its layout cannot be loaded.
template <class Owner>
OwnWindow<Owner>* MakeWindow(Owner* owner, const wchar_t* layout, const wchar_t* root) {
  auto* w = new OwnWindow<Owner>(owner, layout, root);
  if (SUCCEEDED(w->LoadUIComponent(nullptr))) return w;
  w->Orphan();
  w->Release();
  return nullptr;
}
template <class Owner>
void DropWindow(OwnWindow<Owner>*& w) {
  if (!w) return;
  w->Orphan();
  w->DestroyUIComponent();
  w->Release();
  w = nullptr;
}
// For a window whose own click or close ends it: it hides at once and is destroyed once that event
// has been dispatched.
template <class Owner>
void DropWindowLater(OwnWindow<Owner>*& w) {
  OwnWindow<Owner>* gone = w;
  if (!gone) return;
  w = nullptr;
  gone->Orphan();
  gone->ShowUIComponent(SW_HIDE);
  if (!qx::gui::QueueTask([gone]() mutable { DropWindow(gone); })) DropWindow(gone);
}

}  // namespace qx::services
