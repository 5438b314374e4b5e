// The layer's one error type and the two checks that throw it.
#pragma once
#include <vector>

#include "platform/com/comerror.h"

namespace zq {

// A _com_error carrying only its HRESULT, plus the call chain (return addresses) at the point of
// construction, for whoever inspects the exception.
class ComErrEx : public _com_error {
 public:
  explicit ComErrEx(HRESULT hr);
  const std::vector<void*>& CallChain() const { return callChain_; }

 private:
  std::vector<void*> callChain_;
};

// Throws ComErrEx when hr is negative.
void ThrowIfFailed(HRESULT hr);

// An HRESULT with an optional rule for what counts as failure (default: negative).
struct HResultCheck {
  HResultCheck(HRESULT h) : hr(h) {}  // NOLINT: plain HRESULTs are checked as they are
  HResultCheck(HRESULT h, bool (*isFailure)(HRESULT)) : hr(h), failed(isFailure) {}
  HRESULT hr;
  bool (*failed)(HRESULT) = nullptr;
};

// Throws ComErrEx carrying the HRESULT when the check says it failed.
void CheckHResult(const HResultCheck& check);

// Follows a frame-pointer chain from `frame`, appending each frame's return address. Stops at a
// null link or return address, after 256 entries, or at a link that leaves the current thread's
// stack or does not lead towards its base (so a broken chain ends the walk instead of faulting).
void WalkCallChain(const void* frame, std::vector<void*>* out);

}  // namespace zq

using zq::CheckHResult;
using zq::ThrowIfFailed;
