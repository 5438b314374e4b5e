// _com_error and the system texts of the HRESULTs and Win32 errors the program meets.
#include "platform/com/comerror.h"

#include <cwchar>

namespace {
// One row of the message table. The text points at a string literal, so it needs no freeing and
// stays valid for the whole run.
struct Text {
  HRESULT hr;
  const wchar_t* text;
};

// Builds the HRESULT that stands for a Win32 error: the low 16 bits keep the code, the facility
// sits above them and the top bit marks failure. ERROR_FILE_NOT_FOUND, 2, becomes 0x80070002. Zero
// would give 0x80070000 and not S_OK, so only real error codes belong here.
constexpr HRESULT Win32(DWORD e) { return static_cast<HRESULT>((e & 0xFFFF) | (FACILITY_WIN32 << 16) | 0x80000000u); }

// Searched from the top, so the first row with a code wins. E_ACCESSDENIED, E_HANDLE,
// E_OUTOFMEMORY and E_INVALIDARG already are the HRESULT forms of Win32 errors 5, 6, 14 and 87, so
// a later row built with Win32() for one of those would not be reached. No text may be empty,
// because ErrorMessage takes an empty result for an unknown code.
const Text kTexts[] = {
    {S_OK, L"The operation completed successfully."},
    {S_FALSE, L"Incorrect function."},
    {E_NOTIMPL, L"Not implemented"},
    {E_NOINTERFACE, L"No such interface supported"},
    {E_POINTER, L"Invalid pointer"},
    {E_ABORT, L"Operation aborted"},
    {E_FAIL, L"Unspecified error"},
    {E_UNEXPECTED, L"Catastrophic failure"},
    {STG_E_INVALIDPARAMETER, L"Invalid parameter error."},
    {CLASS_E_NOAGGREGATION, L"Class does not support aggregation (or class object is remote)"},
    {CLASS_E_CLASSNOTAVAILABLE, L"ClassFactory cannot supply requested class"},
    {REGDB_E_CLASSNOTREG, L"Class not registered"},
    {DISP_E_MEMBERNOTFOUND, L"Member not found."},
    {DISP_E_TYPEMISMATCH, L"Type mismatch."},
    {DISP_E_UNKNOWNNAME, L"Unknown name."},
    {DISP_E_BADVARTYPE, L"Bad variable type."},
    {DISP_E_OVERFLOW, L"Out of present range."},
    {static_cast<HRESULT>(0x8002000B), L"Invalid index."},
    {static_cast<HRESULT>(0x8002000D), L"Memory is locked."},
    {RPC_E_WRONG_THREAD, L"The application called an interface that was marshalled for a different thread."},
    {Win32(ERROR_FILE_NOT_FOUND), L"The system cannot find the file specified."},
    {Win32(ERROR_PATH_NOT_FOUND), L"The system cannot find the path specified."},
    {E_ACCESSDENIED, L"Access is denied."},
    {E_HANDLE, L"The handle is invalid."},
    {Win32(ERROR_NOT_ENOUGH_MEMORY), L"Not enough memory resources are available to process this command."},
    {Win32(ERROR_BAD_FORMAT), L"An attempt was made to load a program with an incorrect format."},
    {Win32(ERROR_INVALID_DATA), L"The data is invalid."},
    {E_OUTOFMEMORY, L"Not enough memory resources are available to complete this operation."},
    {Win32(ERROR_NO_MORE_FILES), L"There are no more files."},
    {Win32(ERROR_SHARING_VIOLATION), L"The process cannot access the file because it is being used by another process."},
    {Win32(ERROR_FILE_EXISTS), L"The file exists."},
    {E_INVALIDARG, L"The parameter is incorrect."},
    {Win32(ERROR_INSUFFICIENT_BUFFER), L"The data area passed to a system call is too small."},
    {Win32(ERROR_MOD_NOT_FOUND), L"The specified module could not be found."},
    {Win32(ERROR_PROC_NOT_FOUND), L"The specified procedure could not be found."},
    {Win32(ERROR_DIR_NOT_EMPTY), L"The directory is not empty."},
    {Win32(ERROR_ALREADY_EXISTS), L"Cannot create a file when that file already exists."},
    {Win32(ERROR_MORE_DATA), L"More data is available."},
    {Win32(ERROR_NO_MORE_ITEMS), L"No more data is available."},
    {Win32(ERROR_CANCELLED), L"The operation was canceled by the user."},
    {Win32(ERROR_TIMEOUT), L"This operation returned because the timeout period expired."},
};
}  // namespace

namespace qx::com {
std::wstring SystemMessageText(HRESULT hr) {
  for (const Text& t : kTexts)
    if (t.hr == hr) return t.text;
  return std::wstring();
}
}  // namespace qx::com

const wchar_t* _com_error::ErrorMessage() const {
  // The text is built on the first call and kept, so later calls return the same pointer until an
  // assignment to this object drops it.
  if (!message_) {
    std::wstring text = qx::com::SystemMessageText(hr_);
    if (text.empty()) {
      wchar_t buf[64];
      // WCode is 0 outside the IDispatch range, and also for 0x80040200 itself; both go to the
      // other branch. 0x80040205 gives 5 and so "IDispatch error #5".
      if (WORD code = WCode()) {
        std::swprintf(buf, 64, L"IDispatch error #%d", static_cast<int>(code));
      } else {
        std::swprintf(buf, 64, L"Unknown error 0x%0X", static_cast<unsigned>(hr_));
      }
      text = buf;
    }
    message_ = std::make_unique<std::wstring>(std::move(text));
  }
  return message_->c_str();
}

void _com_raise_error(HRESULT hr, IErrorInfo*) { throw _com_error(hr); }

void _com_issue_error(HRESULT hr) { _com_raise_error(hr); }
