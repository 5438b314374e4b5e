/*
 * Keeps two waiting times per user in an XML file and turns reported outcomes into new times.
 * GetTime and SetStatus both build the path with TimeFilePath and read through ReadList, which
 * hands back exactly two items whatever state the file is in, so both may index the list without a
 * check. SetStatus then changes the list and saves it whole. Nothing is cached between calls, and
 * a user folder that cannot be had ends as the default time or as false.
 */
#include "login/LoginTimeoutBiz.h"

#include <new>

#include "core/Logging.h"
#include "core/ServiceHelpers.h"
#include "platform/win/files.h"

QX_DEFINE_LOGGER(g_log, L"CLoginTimeoutBiz");

namespace {
constexpr int kDefaultFirst = 5000;
constexpr int kDefaultSecond = 15000;

// Raises _com_error when the folder comes back empty, so callers need a try block. The separator
// is added only where the folder does not end in one.
CString TimeFilePath(const CString& uid) {
  CString dir = GetUserSubDir(uid, true);
  if (dir.IsEmpty()) ThrowIfFailed(E_FAIL);
  if (dir.Right(1) != L"\\" && dir.Right(1) != L"/") dir += L"\\";
  return dir + L"LoginTimeBiz.xml";
}

bool SaveList(const CString& path, const LoginTimeList& list) {
  IXParamPtr tree;
  if (FAILED(ZqXParamFromClass(&tree, list)) || !tree) return false;
  return SUCCEEDED(tree->SaveToFile(path, L"\t", L"\r\n", L"UTF-8"));
}

// The list in the file, or the defaults after replacing a missing or wrong file. prefix names the
// caller in the log lines.
LoginTimeList ReadList(const CString& path, const wchar_t* prefix, bool* saved) {
  LoginTimeList list;
  *saved = true;
  const bool exists = PathFileExistsW(path) != FALSE;
  if (exists) {
    bool read = false;
    try {
      IXParamPtr tree = NewXParamPtr();
      LoadXParamFile(tree, _bstr_t(path.GetString()));
      read = SUCCEEDED(ZqXParamToClass(tree, list));
    } catch (const _com_error&) {
      LogWrite(g_log, 3, L"%s xml file is error", prefix);
    }
    // A tree that parses but holds, say, three times counts as damaged too, because the callers
    // index by kind.
    if (read && list.time.size() == 2) return list;
    LogWrite(g_log, 3, L"%s xml is wrong", prefix);
    DeleteFileW(path);
  }
  // Replaces whatever a bad file left in the list, so the caller gets both times even when the
  // save below fails.
  list.time = {kDefaultFirst, kDefaultSecond};
  if (!SaveList(path, list)) {
    LogWrite(g_log, 3, exists ? L"%s write xml error" : L"%s write xml error2", prefix);
    DeleteFileW(path);
    *saved = false;
  }
  return list;
}
}  // namespace

void LoginTimeList::Serialize(XParamNodeWriter& w) const {
  WriteXParamField(w, XParamField<const std::vector<int>>(L"time", &time));
}
void LoginTimeList::Serialize(const XParamNodeReader& r) {
  ReadXParamChildList(r, XParamField<std::vector<int>>(L"time", &time));
}

CLoginTimeoutBiz* CLoginTimeoutBiz::GetInstance() {
  static CLoginTimeoutBiz* instance = nullptr;
  // Null when memory runs out; the next call then tries again.
  if (!instance) instance = new (std::nothrow) CLoginTimeoutBiz;
  return instance;
}

int CLoginTimeoutBiz::GetTime(const CString& uid, int kind) {
  if (kind != 1 && kind != 2) kind = 1;
  const int fallback = kind == 1 ? kDefaultFirst : kDefaultSecond;
  if (uid.IsEmpty()) {
    LogWrite(g_log, 3, L"CLoginTimeoutBiz::GetTime uid is empty");
    return fallback;
  }
  CString path;
  try {
    path = TimeFilePath(uid);
  } catch (const _com_error&) {
    LogWrite(g_log, 3, L"CLoginTimeoutBiz::GetTime GetUserDir error");
    return fallback;
  }
  bool saved = true;
  const LoginTimeList list = ReadList(path, L"CLoginTimeoutBiz::GetTime", &saved);
  return list.time[static_cast<size_t>(kind - 1)];
}

bool CLoginTimeoutBiz::SetStatus(const CString& uid, int kind, unsigned int status) {
  if (uid.IsEmpty() || (kind != 1 && kind != 2) || status > 1) {
    LogWrite(g_log, 3, L"CLoginTimeoutBiz::SetStatus error");
    return false;
  }
  try {
    const CString path = TimeFilePath(uid);
    bool saved = true;
    LoginTimeList list = ReadList(path, L"CLoginTimeoutBiz::SetStatus", &saved);
    // Kind 1 sets both times: 10000 and 20000 for status 1, the defaults for status 0. Kind 2
    // leaves the first time alone: {5000, 15000} becomes {5000, 30000} with status 0 and returns
    // to {5000, 15000} with status 1.
    if (kind == 1) {
      list.time = status == 1 ? std::vector<int>{10000, 20000} : std::vector<int>{kDefaultFirst, kDefaultSecond};
    } else {
      list.time[1] = status == 1 ? kDefaultSecond : 30000;
    }
    if (!SaveList(path, list)) {
      LogWrite(g_log, 3, L"CLoginTimeoutBiz::SetStatus write xml error");
      DeleteFileW(path);
      // A failed save is no success: the caller's next wait would not be what it asked for.
      return false;
    }
    return true;
  } catch (const _com_error&) {
    LogWrite(g_log, 3, L"CLoginTimeoutBiz::SetStatus error2");
    return false;
  }
}
