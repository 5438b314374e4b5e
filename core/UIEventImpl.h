// The layer's event bases of windows, pages and dialogs, the event tests of every event map, the
// shared do-nothing message filter and the weak-reference object root of modal dialog handlers.
//
// A window class derives CUIEventImpl<T> with its layout and root id and overrides DispatchEvent
// (its event map). The IUnknown operations of the UI side forward to the class's count: the
// bus-subscriber base's when T is a subscriber (CBusMsgHandler), else CUIObjectImpl<T>'s; a COM
// class made by CComObject<T> overrides them all. CUIMessageFilterImpl<T> and
// CUIColorizeSinkImpl<T> add those interfaces counted with the window.
#pragma once
#include <atomic>
#include <type_traits>

#include "core/BusMsgHandler.h"
#include "platform/ui/uibase.h"

// The control-id text of a command record equals id, ignoring case. False for a null record, text
// or id.
bool IsEventFromControl(const UICommandRecord* record, const wchar_t* id);
bool IsEventFromControl(WPARAM commandRecord, const wchar_t* id);
// The control-id text starts with prefix, ignoring case, over the prefix's length.
bool HasControlIdPrefix(const UICommandRecord* record, const wchar_t* prefix);
bool HasControlIdPrefix(WPARAM commandRecord, const wchar_t* prefix);
// A command from the "IDOK" or "IDCANCEL" button ends the dialog of component with IDOK or IDCANCEL;
// true when it was one of them.
bool EndDialogOnOkCancel(IUIComponent* component, WPARAM commandRecord);
// The notification code of a command (the low 16 bits of the record's first word); 0 for none.
WORD GetCommandNotifyCode(WPARAM commandRecord);

// The shared FilterMessage of classes that filter nothing: *handled = 0, S_OK.
HRESULT DefaultFilterMessage(const MSG* msg, BOOL* handled);

namespace qx::ui::detail {
template <class T>
concept UIObjectCounted = requires(T& t, REFIID iid, void** ppv) {
  t.UIAddRef();
  t.UIRelease();
};
}  // namespace qx::ui::detail

template <class T>
class CUIEventImpl : public CUIEventBase {
 public:
  CUIEventImpl(const wchar_t* layoutFile, const wchar_t* rootId) : CUIEventBase(layoutFile, rootId) {}

  // The default event map: both out values must be given; they start at 0 and the event goes to
  // the framework's default handling.
  HRESULT DispatchEvent(IUIComponent* component, LONG event, HWND hwnd, WPARAM wParam, LPARAM lParam, LONG* result,
                        BOOL* handled) override {
    if (!result || !handled) return E_FAIL;
    *result = 0;
    *handled = FALSE;
    CUIEventBase::DispatchEvent(component, event, hwnd, wParam, lParam, result, handled);
    return S_OK;
  }

  // IUnknown of the UI side: counted by the bus-subscriber base when T is a subscriber, else by
  // CUIObjectImpl<T>; a COM class (CComObject<T>) overrides all three. The query answers the UI
  // interfaces T implements, then the subscriber's.
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if constexpr (std::is_base_of_v<IUIWin32MessageFilter, T>) {
      if (riid == __uuidof(IUIWin32MessageFilter)) {
        *ppv = static_cast<IUIWin32MessageFilter*>(static_cast<T*>(this));
        AddRef();
        return S_OK;
      }
    }
    if constexpr (std::is_base_of_v<IUIColorizeSink, T>) {
      if (riid == __uuidof(IUIColorizeSink)) {
        *ppv = static_cast<IUIColorizeSink*>(static_cast<T*>(this));
        AddRef();
        return S_OK;
      }
    }
    if (riid == __uuidof(IUIEventPoint) || riid == __uuidof(IUIObject)) return QueryUIInterface(riid, ppv);
    if constexpr (std::is_base_of_v<CBusMsgHandlerBase, T>) {
      return static_cast<T*>(this)->CBusMsgHandlerBase::QueryInterface(riid, ppv);
    } else {
      return QueryUIInterface(riid, ppv);
    }
  }
  ULONG AddRef() override {
    if constexpr (std::is_base_of_v<CBusMsgHandlerBase, T>) {
      return static_cast<T*>(this)->CBusMsgHandlerBase::AddRef();
    } else if constexpr (qx::ui::detail::UIObjectCounted<T>) {
      return static_cast<T*>(this)->UIAddRef();
    } else {
      return 1;  // the class keeps the object alive by other means (or overrides AddRef)
    }
  }
  ULONG Release() override {
    if constexpr (std::is_base_of_v<CBusMsgHandlerBase, T>) {
      return static_cast<T*>(this)->CBusMsgHandlerBase::Release();
    } else if constexpr (qx::ui::detail::UIObjectCounted<T>) {
      return static_cast<T*>(this)->UIRelease();
    } else {
      return 1;
    }
  }

  // The page's root component, kept by its 2026 handler.
  IUIComponent* GetRootComponent() const { return m_spRootComponent; }
  void SetRootComponent(IUIComponent* root) { m_spRootComponent = root; }
  // A 2026 event is the page's own when the reporting component is the created one.
  static bool IsOwnCreateEvent(IUIComponent* component, WPARAM wParam) {
    return component && component == reinterpret_cast<IUIComponent*>(wParam);
  }

 protected:
  IUIComponentPtr m_spRootComponent;
};

// IUIWin32MessageFilter of a window class, counted with the window (T derives CUIEventImpl<T>).
// FilterMessage defaults to the shared one that handles nothing.
template <class T>
class CUIMessageFilterImpl : public IUIWin32MessageFilter {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override { return Ui()->QueryInterface(riid, ppv); }
  ULONG AddRef() override { return Ui()->AddRef(); }
  ULONG Release() override { return Ui()->Release(); }
  HRESULT FilterMessage(const MSG* msg, BOOL* handled) override { return DefaultFilterMessage(msg, handled); }

 private:
  IUIEventPoint* Ui() { return static_cast<IUIEventPoint*>(static_cast<T*>(this)); }
};

// IUIColorizeSink of a window class, counted with the window; OnColorize is the class's.
template <class T>
class CUIColorizeSinkImpl : public IUIColorizeSink {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override { return Ui()->QueryInterface(riid, ppv); }
  ULONG AddRef() override { return Ui()->AddRef(); }
  ULONG Release() override { return Ui()->Release(); }

 private:
  IUIEventPoint* Ui() { return static_cast<IUIEventPoint*>(static_cast<T*>(this)); }
};

// The event base of adapter windows: as CUIEventImpl, and a destroyed window (event 2) first
// unregisters its adapter (T derives CUIAdapterImpl).
template <class T>
class CUIAdapterEventImpl : public CUIEventImpl<T> {
 public:
  CUIAdapterEventImpl(const wchar_t* layoutFile, const wchar_t* rootId) : CUIEventImpl<T>(layoutFile, rootId) {}

  HRESULT DispatchEvent(IUIComponent* component, LONG event, HWND hwnd, WPARAM wParam, LPARAM lParam, LONG* result,
                        BOOL* handled) override {
    if (!result || !handled) return E_FAIL;
    *result = 0;
    *handled = FALSE;
    if (event == qx::ui::kEventDestroyed) {
      static_cast<T*>(this)->UnregisterAdapter(nullptr);
      *result = 0;
      *handled = FALSE;
    }
    CUIEventBase::DispatchEvent(component, event, hwnd, wParam, lParam, result, handled);
    return S_OK;
  }
};

template <class T>
class CUIObjectImpl;

// The control block of CUIObjectImpl: the owner, its strong count and the block's own (weak) count.
template <class T>
class CUIWeakRef {
 public:
  explicit CUIWeakRef(CUIObjectImpl<T>* owner) : owner_(owner) {}
  virtual ~CUIWeakRef() = default;
  CUIWeakRef(const CUIWeakRef&) = delete;
  CUIWeakRef& operator=(const CUIWeakRef&) = delete;

  virtual ULONG AddRef() { return static_cast<ULONG>(++weak_); }
  virtual ULONG Release() {
    LONG n = --weak_;
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
  }
  // The owner while it lives (its strong count above 0), else null.
  T* Owner() const { return owner_ && strong_.load() > 0 ? static_cast<T*>(owner_) : nullptr; }

 private:
  template <class>
  friend class CUIObjectImpl;
  CUIObjectImpl<T>* owner_;
  std::atomic<LONG> strong_{0};
  std::atomic<LONG> weak_{1};  // the owner's
};

// Reference counting of a UI object through its control block: the last Release deletes the
// object; the block outlives it while anyone holds the block.
template <class T>
class CUIObjectImpl {
 public:
  CUIObjectImpl() : block_(new CUIWeakRef<T>(this)) {}
  virtual ~CUIObjectImpl() {
    block_->owner_ = nullptr;
    block_->Release();
  }
  CUIObjectImpl(const CUIObjectImpl&) = delete;
  CUIObjectImpl& operator=(const CUIObjectImpl&) = delete;

  ULONG UIAddRef() { return static_cast<ULONG>(++block_->strong_); }
  ULONG UIRelease() {
    LONG n = --block_->strong_;
    if (n == 0) delete static_cast<T*>(this);
    return static_cast<ULONG>(n);
  }
  // The object's own query: it answers nothing.
  HRESULT UIQueryInterface(const void*, void** out) {
    if (out) *out = nullptr;
    return E_FAIL;
  }
  // The control block with one more (weak) reference.
  CUIWeakRef<T>* GetWeakRef() {
    block_->AddRef();
    return block_;
  }

 private:
  CUIWeakRef<T>* block_;
};
