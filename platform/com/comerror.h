// _com_error, the exception that carries a failed HRESULT, and the hooks that raise it.
#pragma once
#include <memory>
#include <string>

#include "platform/base/wintypes.h"

struct IErrorInfo;  // error objects are not kept: an error is its HRESULT

class _com_error {
 public:
  _com_error(HRESULT hr, IErrorInfo* /*info*/ = nullptr, bool /*addRef*/ = false) noexcept : hr_(hr) {}
  _com_error(const _com_error& o) noexcept : hr_(o.hr_) {}
  _com_error& operator=(const _com_error& o) noexcept {
    if (this != &o) {
      hr_ = o.hr_;
      message_.reset();
    }
    return *this;
  }
  virtual ~_com_error() = default;

  HRESULT Error() const noexcept { return hr_; }
  // The code of an IDispatch error (0x80040200..0x8004FFFF), else 0.
  WORD WCode() const noexcept { return HRESULTToWCode(hr_); }
  IErrorInfo* ErrorInfo() const noexcept { return nullptr; }
  // The system text of the HRESULT without its final line break; "IDispatch error #n" or
  // "Unknown error 0x%08X" when the system has none. Valid as long as this object.
  const wchar_t* ErrorMessage() const;

  static HRESULT WCodeToHRESULT(WORD code) noexcept { return code >= 0xFE00 ? (HRESULT)0x80040200 : (HRESULT)(0x80040200 + code); }
  static WORD HRESULTToWCode(HRESULT hr) noexcept {
    return (hr >= (HRESULT)0x80040200 && hr <= (HRESULT)0x8004FFFF) ? (WORD)(hr - (HRESULT)0x80040200) : 0;
  }

 private:
  HRESULT hr_;
  mutable std::unique_ptr<std::wstring> message_;
};

// Throws _com_error(hr).
[[noreturn]] void _com_raise_error(HRESULT hr, IErrorInfo* info = nullptr);
// The standard error hook of the COM support classes (smart pointers, _bstr_t, _variant_t):
// throws _com_error(hr).
[[noreturn]] void _com_issue_error(HRESULT hr);

namespace qx::com {
// The system message of an HRESULT (Win32 errors included), without the final line break; empty
// when the code is not one the system describes.
std::wstring SystemMessageText(HRESULT hr);
}  // namespace qx::com
