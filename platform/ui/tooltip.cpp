/*
 * Shows, moves and hides a tip window that is loaded on the first show and reused until the object
 * goes. A show stops the running countdown, fills in the texts, places the window and starts a new
 * countdown if one is wanted. The timer callback gets only an id, so a map from timer id to tip
 * leads it back to the object; an entry has to leave the map with its timer, before the tip is
 * destroyed.
 */
#include "platform/ui/tooltip.h"

#include <map>

#include "platform/ui/uibase.h"
#include "platform/zqcore/guiloop.h"

namespace {

// The tips with a running auto-destroy timer, by timer id (GUI thread).
std::map<UINT_PTR, CNewToolTip*>& Timers() {
  static auto* timers = new std::map<UINT_PTR, CNewToolTip*>;
  return *timers;
}

IUIComponentPtr FindIn(IUIComponent* parent, const wchar_t* id) {
  IUIComponentPtr child;
  if (!parent || FAILED(parent->FindChild(id, &child))) return nullptr;
  return child;
}

}  // namespace

CNewToolTip::CNewToolTip(const wchar_t* name, IUIComponent* parent, int, bool, int, int)
    : name_(name ? name : L""), parent_(parent) {}

CNewToolTip::~CNewToolTip() {
  KillAutoTimer();
  if (window_) window_->Destroy();
}

void CNewToolTip::KillAutoTimer() {
  if (!timer_) return;
  KillTimer(nullptr, timer_);
  Timers().erase(timer_);
  timer_ = 0;
}

void CNewToolTip::ShowTip(const CString& text, int x, int y, const CString& title, int, int) {
  KillAutoTimer();
  if (!window_) {
    IUIComponent* made = nullptr;
    if (FAILED(CUIHelper::LoadUIComponent2(0, L"common\\newtooltip.xml", L"ID_NEWTOOLTIP_WND", nullptr, nullptr,
                                           &made)) ||
        !made)
      return;
    window_.Attach(made);
  }
  text_ = text;
  RECT origin{};
  if (parent_) parent_->GetScreenRect(&origin);
  position_ = {origin.left + x, origin.top + y};
  // Either label may be missing from the layout; its text is then skipped.
  if (IUIComponentPtr label = FindIn(window_, L"ID_NEWTOOLTIP_TEXT")) CUICallHelper(label).put_Caption(text);
  if (IUIComponentPtr label = FindIn(window_, L"ID_NEWTOOLTIP_TITLE")) CUICallHelper(label).put_Caption(title);
  RECT rc{};
  window_->GetRect(&rc);
  const RECT at{position_.x, position_.y, position_.x + (rc.right - rc.left), position_.y + (rc.bottom - rc.top)};
  window_->SetRect(&at, 1);
  window_->Show(SW_SHOWNA);
  if (autoDestroy_ && autoDestroyMs_) {
    // With a null window SetTimer ignores the id given and returns a new one, which is the map
    // key.
    timer_ = SetTimer(nullptr, 0, autoDestroyMs_, [](HWND, UINT, UINT_PTR id, DWORD) {
      auto it = Timers().find(id);
      if (it == Timers().end()) return;
      it->second->UnShowTip();
    });
    if (timer_) Timers()[timer_] = this;
  }
}

void CNewToolTip::UnShowTip() {
  KillAutoTimer();
  if (window_) window_->Show(SW_HIDE);
}

bool CNewToolTip::IsShown() const {
  VARIANT_BOOL visible = VARIANT_FALSE;
  return window_ && SUCCEEDED(window_->IsVisible(&visible)) && visible != VARIANT_FALSE;
}
