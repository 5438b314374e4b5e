#include "platform/base/event.h"

#include <condition_variable>
#include <memory>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/handles.h"
#include "platform/base/threadsafety.h"

namespace {
// One lock and one condition for every event: a wait for several events sees them all at one
// moment, and each SetEvent wakes the waiters to look again. The lock is constant-initialized with
// nothing to destroy, and the condition is never destroyed: waiters may outlive static destruction.
constinit qx::Mutex g_eventMu;
std::condition_variable& EventCv() {
  static auto* cv = new std::condition_variable;
  return *cv;
}

class EventObject;
DWORD WaitEvents(const std::vector<std::shared_ptr<EventObject>>& events, bool waitAll, DWORD ms);

class EventObject : public qx::KernelObject {
 public:
  EventObject(bool manualReset, bool initialState) : manual(manualReset), signaled(initialState) {}
  bool IsWaitable() const override { return true; }
  bool Wait(DWORD timeoutMs) override {
    std::vector<std::shared_ptr<EventObject>> one{std::static_pointer_cast<EventObject>(self.lock())};
    return one[0] && WaitEvents(one, true, timeoutMs) == WAIT_OBJECT_0;
  }

  const bool manual;
  bool signaled QX_GUARDED_BY(g_eventMu);
  std::weak_ptr<qx::KernelObject> self;
};

uint64_t DeadlineFor(DWORD ms) {
  if (ms == INFINITE) return qx::kClockNoDeadline;
  return qx::ClockTickMs() + ms;
}

DWORD WaitEvents(const std::vector<std::shared_ptr<EventObject>>& events, bool waitAll, DWORD ms) {
  qx::MutexLock lk(g_eventMu);
  // Only looks: ClockWaitUntil may ask more than once, so taking an auto-reset event happens after.
  auto ready = [&]() QX_REQUIRES(g_eventMu) {
    size_t set = 0;
    for (const auto& e : events) set += e->signaled ? 1 : 0;
    return waitAll ? set == events.size() : set > 0;
  };
  if (!qx::ClockWaitUntil(lk.native(), EventCv(), DeadlineFor(ms), ready)) return WAIT_TIMEOUT;
  if (waitAll) {
    for (const auto& e : events) {
      if (!e->manual) e->signaled = false;
    }
    return WAIT_OBJECT_0;
  }
  for (size_t i = 0; i < events.size(); ++i) {
    if (events[i]->signaled) {
      if (!events[i]->manual) events[i]->signaled = false;
      return WAIT_OBJECT_0 + static_cast<DWORD>(i);
    }
  }
  return WAIT_TIMEOUT;  // not reached: ready() held under the lock
}

std::shared_ptr<EventObject> LookupEvent(HANDLE h) { return qx::LookupHandleAs<EventObject>(h); }

BOOL SetState(HANDLE h, bool signaled) {
  std::shared_ptr<EventObject> e = LookupEvent(h);
  if (!e) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  {
    qx::MutexLock g(g_eventMu);
    e->signaled = signaled;
  }
  // The woken waiters count as at work for the virtual clock's stepper until they wait again.
  if (signaled) qx::NotifyClockWaiters(EventCv());
  return TRUE;
}
}  // namespace

HANDLE CreateEventW(SECURITY_ATTRIBUTES* attributes, BOOL manualReset, BOOL initialState, LPCWSTR name) {
  if (name && *name) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  auto e = std::make_shared<EventObject>(manualReset != FALSE, initialState != FALSE);
  e->self = e;
  HANDLE h = qx::RegisterHandle(e);
  SetLastError(ERROR_SUCCESS);
  return h;
}

BOOL SetEvent(HANDLE event) { return SetState(event, true); }
BOOL ResetEvent(HANDLE event) { return SetState(event, false); }

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  std::shared_ptr<qx::KernelObject> obj = qx::LookupHandle(handle);
  if (auto e = std::dynamic_pointer_cast<EventObject>(obj)) return WaitEvents({e}, true, milliseconds);
  if (!obj || !obj->IsWaitable()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  return obj->Wait(milliseconds) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::vector<std::shared_ptr<EventObject>> events;
  events.reserve(count);
  for (DWORD i = 0; i < count; ++i) {
    std::shared_ptr<EventObject> e = LookupEvent(handles[i]);
    if (!e) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    if (waitAll) {
      for (const auto& seen : events) {
        if (seen == e) {
          SetLastError(ERROR_INVALID_PARAMETER);
          return WAIT_FAILED;
        }
      }
    }
    events.push_back(std::move(e));
  }
  return WaitEvents(events, waitAll != FALSE, milliseconds);
}
