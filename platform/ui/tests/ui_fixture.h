// Shared pieces of the UI framework tests: a fixture with a virtual clock, a fresh UI and its own
// machine root, and an event point that records what reaches it.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/base/clock.h"
#include "platform/ui/testing.h"
#include "platform/ui/ui.h"
#include "platform/win/paths.h"
#include "platform/zqcore/guiloop.h"

namespace qx::ui::test {

// Gives each UI test a clean start and a record of what the framework sends out. SetUp makes a new
// folder the machine root, starts the virtual clock and resets the UI; TearDown undoes this, the
// UI first and the folder last. RecordingPoint goes into a load as the event point and turns
// callbacks into vectors that a test reads afterwards. The free functions below shorten loading,
// finding children and reading properties.
class UiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Shared by the whole process, so each SetUp gets another number; the process id in the name
    // keeps test processes that run side by side apart.
    static std::atomic<int> n{0};
    const char* base = std::getenv("QX_TEST_TMP");
    root_ = std::filesystem::path(base && *base ? base : std::filesystem::temp_directory_path().string()) /
            ("ui_" + std::to_string(getpid()) + "_" + std::to_string(n++));
    std::filesystem::create_directories(root_);
    qx::SetMachineRoot(root_.wstring());
    qx::UseVirtualClock(1700000000000LL);
    qx::ui::testing::ResetUIForTesting();
  }
  void TearDown() override {
    qx::ui::testing::ResetUIForTesting();
    qx::UseRealClock();
    qx::SetMachineRoot(L"");
    // With an error code remove_all does not throw, so a folder that cannot be removed does not
    // fail the test.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  std::filesystem::path root_;
};

struct Event {
  // A plain pointer without a reference: compare it, but do not call through it once the component
  // may be gone.
  IUIComponent* component;
  LONG event;
  WPARAM wParam;
  LPARAM lParam;
  std::wstring controlId;  // for 273
  WORD code = 0;           // for 273
};

// Records every event; handle(event) decides whether it is handled.
// Lives on the test's stack: its windows go with it.
class RecordingPoint : public IUIEventPoint, public IUIWin32MessageFilter {
 public:
  RecordingPoint() = default;
  // The windows go in the destructor body, while the vectors and the handler that late events
  // still use exist.
  ~RecordingPoint() { qx::ui::testing::DestroyAllWindows(); }
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IUnknown || riid == __uuidof(IUIObject) || riid == __uuidof(IUIEventPoint)) {
      *ppv = static_cast<IUIEventPoint*>(this);
    } else if (riid == __uuidof(IUIWin32MessageFilter) && filter) {
      *ppv = static_cast<IUIWin32MessageFilter*>(this);
    } else {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs; }
  // Only counts and never deletes, since the object is on the stack. The count starts at 1, so 1
  // means that nobody else holds it.
  ULONG Release() override { return --refs; }
  HRESULT DispatchEvent(IUIComponent* component, LONG event, HWND, WPARAM wParam, LPARAM lParam, LONG* result,
                        BOOL* handled) override {
    if (!result || !handled) return E_FAIL;
    Event e{component, event, wParam, lParam, L"", 0};
    if (event == kEventCommand && wParam) {
      auto* rec = reinterpret_cast<const UICommandRecord*>(wParam);
      e.controlId = rec->id ? rec->id : L"";
      e.code = LOWORD(rec->code);
    }
    events.push_back(e);
    // Sets handled but never clears it: when the handler declines, the caller's value stands. The
    // event is already recorded by then.
    if (handle && handle(e)) *handled = TRUE;
    return S_OK;
  }
  HRESULT FilterMessage(const MSG* msg, BOOL* handled) override {
    filtered.push_back(msg->message);
    *handled = swallowKey && msg->message == WM_KEYDOWN && msg->wParam == swallowKey;
    return S_OK;
  }
  std::vector<LONG> Events(LONG which) const {
    std::vector<LONG> out;
    for (const auto& e : events)
      if (e.event == which) out.push_back(e.event);
    return out;
  }
  std::vector<std::wstring> Commands() const {
    std::vector<std::wstring> out;
    for (const auto& e : events)
      if (e.event == kEventCommand) out.push_back(e.controlId);
    return out;
  }

  std::atomic<ULONG> refs{1};
  std::vector<Event> events;
  std::function<bool(const Event&)> handle;
  bool filter = false;
  UINT swallowKey = 0;
  std::vector<UINT> filtered;
};

inline IUIComponentPtr Load(const wchar_t* layout, const wchar_t* root, IUIComponent* parent = nullptr,
                            IUIEventPoint* point = nullptr) {
  IUIComponentPtr c;
  HRESULT hr = CUIHelper::LoadUIComponent2(0, layout, root, parent, point, &c);
  EXPECT_EQ(hr, S_OK) << "loading " << std::string(root, root + wcslen(root));
  return c;
}

inline IUIComponentPtr Child(IUIComponent* parent, const wchar_t* id) {
  IUIComponentPtr c;
  parent->FindChild(id, &c);
  return c;
}

inline std::wstring Text(IUIComponent* c) {
  VARIANT v;
  VariantInit(&v);
  dynamic_cast<IUIProperty*>(c)->GetProperty(L"Caption", &v);
  // A BSTR may be null for an empty text, and a wstring cannot be built from null.
  std::wstring s = V_VT(&v) == VT_BSTR && V_BSTR(&v) ? V_BSTR(&v) : L"";
  VariantClear(&v);
  return s;
}

inline LONG CheckOf(IUIComponent* parent, const wchar_t* id) {
  VARIANT v;
  VariantInit(&v);
  dynamic_cast<IUIProperty*>(Child(parent, id).GetInterfacePtr())->GetProperty(L"Check", &v);
  return V_I4(&v);
}

inline HWND HwndOf(IUIComponent* c) {
  HWND h = nullptr;
  c->GetHwnd(&h);
  return h;
}

inline IXParamPtr Tree() {
  IXParam* p = nullptr;
  CreateXParam(&p);
  // false makes the smart pointer take over the reference it is given instead of adding one.
  return IXParamPtr(p, false);
}

}  // namespace qx::ui::test
