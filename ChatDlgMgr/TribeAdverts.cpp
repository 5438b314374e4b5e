// The tribe dialogs' billboard adverts: the list valid now, reloaded on a pool thread when the
// billboard changes, and the page-view count reported to the advert service.
#include <cstdlib>

#include "ChatDlgMgr/TribeChatDlgMgr.h"
#include "TaskPool/TaskPoolHelpers.h"
#include "core/ComErr.h"
#include "core/CoreAccess.h"
#include "core/Logging.h"
#include "core/Options.h"
#include "core/TimeHelpers.h"
#include "core/XParamHelpers.h"
#include "platform/base/clock.h"
#include "platform/services/tribestore.h"

_COM_SMARTPTR_TYPEDEF(ITribeAdService, __uuidof(ITribeAdService));

namespace {

// Blank text comes back empty, which NodeNumber answers with its fallback and FilterAdvertsByDate
// takes as no limit.
std::wstring Trimmed(const std::wstring& text) {
  const size_t b = text.find_first_not_of(L" \t\r\n");
  if (b == std::wstring::npos) return std::wstring();
  const size_t e = text.find_last_not_of(L" \t\r\n");
  return text.substr(b, e - b + 1);
}

std::wstring NodeName(IXParamNode* node) {
  const wchar_t* name = nullptr;
  int len = 0;
  if (!node->GetName(&name, &len) || !name) return std::wstring();
  // A negative length marks a zero-terminated name.
  return len < 0 ? std::wstring(name) : std::wstring(name, static_cast<size_t>(len));
}
std::wstring NodeText(IXParamNode* node) {
  const wchar_t* text = nullptr;
  int len = 0;
  if (!node->GetText(&text, &len, nullptr) || !text) return std::wstring();
  return len < 0 ? std::wstring(text) : std::wstring(text, static_cast<size_t>(len));
}
// The fallback serves blank text alone; text that is not a number, such as "abc", gives 0.
ULONG NodeNumber(IXParamNode* node, ULONG fallback) {
  const std::wstring text = Trimmed(NodeText(node));
  if (text.empty()) return fallback;
  return static_cast<ULONG>(std::wcstoul(text.c_str(), nullptr, 10));
}

// Fields whose node is absent keep what TribeAdvert starts with; the 3 for show_time applies when
// the node is there but blank. Nodes with other names are skipped.
TribeAdvert ReadAdvert(IXParamNode* item) {
  TribeAdvert advert;
  IXParamNode* child = nullptr;
  if (!item->GetFirstChild(&child)) child = nullptr;
  while (child) {
    const std::wstring name = NodeName(child);
    if (name == L"advs_id") advert.advs_id = NodeText(child);
    else if (name == L"advs_text") advert.advs_text = NodeText(child);
    else if (name == L"advs_url") advert.advs_url = NodeText(child);
    else if (name == L"pub_time") advert.pub_time = NodeText(child);
    else if (name == L"exp_time") advert.exp_time = NodeText(child);
    else if (name == L"priority") advert.priority = NodeNumber(child, 0);
    else if (name == L"show_time") advert.show_time = NodeNumber(child, 3);
    // The sibling has to be fetched before child is released, since child is what leads to it. One
    // reference is held at a time and is dropped on each round.
    IXParamNode* next = nullptr;
    if (!child->GetNextSibling(&next)) next = nullptr;
    child->Release();
    child = next;
  }
  return advert;
}

}  // namespace

// Appends to adverts without clearing it, so the caller passes an empty vector if it wants just
// this tree's items. A root without children is a success that adds nothing.
HRESULT ReadTribeAdvertList(IXParam* tree, std::vector<TribeAdvert>& adverts) {
  if (!tree) return E_POINTER;
  IXParamNode* root = nullptr;
  HRESULT hr = tree->GetRoot(&root);
  if (FAILED(hr)) return hr;
  if (!root) return E_POINTER;
  IXParamNode* child = nullptr;
  if (!root->GetFirstChild(&child)) child = nullptr;
  while (child) {
    if (NodeName(child) == L"item") adverts.push_back(ReadAdvert(child));
    IXParamNode* next = nullptr;
    if (!child->GetNextSibling(&next)) next = nullptr;
    child->Release();
    child = next;
  }
  root->Release();
  return S_OK;
}

// Times are compared as text, which works because year-to-second order with fixed widths sorts
// like time; now must have the same layout. A value of 10 characters is a bare day: a start counts
// from 00:00:00 and an end through 23:59:59, so an advert expiring today is still kept at 18:30. A
// blank limit does not restrict.
void FilterAdvertsByDate(std::vector<TribeAdvert>& adverts, const std::wstring& now) {
  if (adverts.empty()) return;
  std::vector<TribeAdvert> kept;
  for (const TribeAdvert& advert : adverts) {
    std::wstring start = Trimmed(advert.pub_time);
    if (start.size() == 10) start += L" 00:00:00";
    if (!start.empty() && start > now) continue;
    std::wstring end = Trimmed(advert.exp_time);
    if (end.size() == 10) end += L" 23:59:59";
    if (!end.empty() && end < now) continue;
    kept.push_back(advert);
  }
  if (kept.size() != adverts.size()) adverts = std::move(kept);
}

void FilterAdvertsByDate(std::vector<TribeAdvert>& adverts) {
  if (adverts.empty()) return;
  const CString now = FormatTime64(IMCM_GetLocalSvrTime(1), L"%Y-%m-%d %H:%M:%S");
  FilterAdvertsByDate(adverts, std::wstring(now.GetString()));
}

// Starts a new count for this set of adverts. Ids "12" and "15" are joined as "12_15_" and the
// last underscore is cut off. An empty list leaves ids empty, and FlushPageViewCount then reports
// nothing.
void BuildPageViewRecord(const CString& category, const std::vector<TribeAdvert>& adverts, TribeAdPageView& record) {
  record.count = 0;
  record.category.Empty();
  record.ids.Empty();
  record.category = category;
  for (const TribeAdvert& advert : adverts) {
    record.ids += advert.advs_id.c_str();
    record.ids += L"_";
  }
  if (!record.ids.IsEmpty()) record.ids.Delete(record.ids.GetLength() - 1);
}

// The record is not locked here: the caller must hold m_csPageView, as RefreshTribeAdverts and
// DestroyChatDialog do.
void FlushPageViewCount(TribeAdPageView& record) {
  if (record.count == 0 || record.ids.IsEmpty()) return;
  try {
    ITribeAdServicePtr service;
    ThrowIfFailed(CreateCoreObjectIid25CC(&service, CLSID_TribeAdService, _bstr_t(L"")));
    if (service)
      service->ReportPageView(_bstr_t(record.category.GetString()), _bstr_t(record.ids.GetString()), record.count);
  } catch (const _com_error&) {
    // A failed report loses the count.
  }
  record.count = 0;
}

HRESULT CTribeChatDlgMgr::GetAdvItem(TribeAdvert* pAdvert) {
  // The advert is copied out under the lock, so the caller's copy survives a refresh of the list.
  // The index is the remainder by the list size: a random 7 with 3 adverts picks index 1.
  CAutoLock lock(m_csAdverts);
  if (m_vecAdverts.empty() || !pAdvert) return E_FAIL;
  srand(GetTickCount());
  *pAdvert = m_vecAdverts[static_cast<size_t>(rand()) % m_vecAdverts.size()];
  return S_OK;
}

HRESULT CTribeChatDlgMgr::AddPageViewCount() {
  CAutoLock lock(m_csPageView);
  ++m_pageView.count;
  return S_OK;
}

void CTribeChatDlgMgr::OnBillboardChanged(const _bstr_t&, IUnknownPtr) {
  // The task holds a counted reference to the manager.
  IUnknownPtr self(static_cast<ITribeChatDialogMgr*>(this));
  PostUserTaskToPool([this, self] { RefreshTribeAdverts(); }, L"TaskPool.Default", 2, false, L"");
}

// The list is emptied first, so GetAdvItem fails while the reload runs and keeps failing if it
// ends early. An early end leaves m_pageView alone, and views go on counting for the old ids. The
// two locks are taken one after the other, not nested.
void CTribeChatDlgMgr::RefreshTribeAdverts() {
  {
    CAutoLock lock(m_csAdverts);
    m_vecAdverts.clear();
  }
  std::vector<TribeAdvert> adverts;
  try {
    ITribeAdServicePtr service;
    ThrowIfFailed(CreateCoreObjectIid25CC(&service, CLSID_TribeAdService, _bstr_t(L"")));
    if (!service) throw zq::ComErrEx(E_POINTER);
    BSTR path = nullptr;
    HRESULT hr = service->GetBillboardFile(_bstr_t(L"tribeAD"), -1, &path);
    // Takes ownership of path before hr is tested, so the string is freed even when the next line
    // throws.
    _bstr_t file(path, false);
    ThrowIfFailed(hr);
    if (file.length() == 0) return;
    IXParamPtr tree = NewXParamPtr();
    LoadXParamFile(tree, file);
    ThrowIfFailed(ReadTribeAdvertList(tree, adverts));
  } catch (const _com_error&) {
    return;
  }
  FilterAdvertsByDate(adverts);
  {
    CAutoLock lock(m_csAdverts);
    m_vecAdverts = adverts;
  }
  // The order matters: the old count is reported together with its old ids before
  // BuildPageViewRecord overwrites both. The lock covers both steps, so no AddPageViewCount falls
  // between them.
  CAutoLock lock(m_csPageView);
  FlushPageViewCount(m_pageView);
  BuildPageViewRecord(L"tribeAD", adverts, m_pageView);
}

TribeAdPageView CTribeChatDlgMgr::PageViewForTesting() {
  CAutoLock lock(m_csPageView);
  return m_pageView;
}

size_t CTribeChatDlgMgr::AdvertCountForTesting() {
  CAutoLock lock(m_csAdverts);
  return m_vecAdverts.size();
}
