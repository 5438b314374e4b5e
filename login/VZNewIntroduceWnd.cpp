/*
 * Decides whether the slides are due by comparing a stored version with the running one, then runs
 * their window until it posts its completion message. ShouldShow only reads the record; creating
 * the window writes it, once the controls are looked up and the slide file has been tried. After
 * that the buttons and the slide control report through DispatchEvent, and m_bLastSlide decides
 * whether the next button moves on or finishes. A one-slide file or the control's own report sets
 * that flag.
 */
#include "login/VZNewIntroduceWnd.h"

#include <cwctype>

#include "core/BusMessages.h"
#include "core/Directories.h"
#include "core/Logging.h"
#include "core/Options.h"
#include "core/UiText.h"
#include "core/ZorProtocolDispatcher.h"

QX_DEFINE_LOGGER(g_introLog, L"ZEDav.CVZNewIntroduceWnd");

namespace {

constexpr wchar_t kRecord[] = L"NewIntroduceRecord";

// Stops at the first non-digit, so "12b" gives 12 and "b12" gives 0. The limit is checked after
// every digit, which keeps the 64-bit sum from overflowing on long input; a larger value is held
// at 0xFFFFFFFF.
unsigned LeadingNumber(const std::wstring& token) {
  unsigned long long n = 0;
  for (wchar_t c : token) {
    if (c < L'0' || c > L'9') break;
    n = n * 10 + static_cast<unsigned>(c - L'0');
    if (n > 0xFFFFFFFFull) return 0xFFFFFFFFu;
  }
  return static_cast<unsigned>(n);
}

// Empty on failure too, so a caller can't tell a missing service from an empty value.
CString VersionInfoValue(const wchar_t* name) {
  IVersionInfoServicePtr info;
  if (FAILED(ZqGetInstance(GetCorePtr(), CLSID_VersionInfoService, _bstr_t(L""), __uuidof(IVersionInfoService),
                           &info)) ||
      !info)
    return CString();
  BSTR value = nullptr;
  HRESULT hr = info->GetValue(name, &value);
  CString out(SUCCEEDED(hr) && value ? value : L"");
  SysFreeString(value);
  return out;
}

CString& SlideFileOverride() {
  static CString path;
  return path;
}

CString CurrentVersion() { return CString(static_cast<const wchar_t*>(GetVersionFolderName())); }

}  // namespace

VersionTriple ParseVersionTriple(const CString& text) {
  VersionTriple v;
  unsigned* parts[] = {&v.major, &v.minor, &v.build};
  const std::wstring s(static_cast<const wchar_t*>(text));
  size_t start = 0;
  for (unsigned* part : parts) {
    if (start > s.size()) break;
    const size_t dot = s.find(L'.', start);
    *part = LeadingNumber(s.substr(start, dot == std::wstring::npos ? std::wstring::npos : dot - start));
    if (dot == std::wstring::npos) break;
    start = dot + 1;
  }
  return v;
}

void IntroduceSlidesInfo::Serialize(XParamNodeWriter& w) const {
  WriteIntField(w, {L"count", &count});
  WriteBstrField(w, {L"imgName", &imgName});
}

void IntroduceSlidesInfo::Serialize(const XParamNodeReader& r) {
  ReadIntField(r, {L"count", &count});
  ReadBstrField(r, {L"imgName", &imgName});
}

CVZNewIntroduceWnd::CVZNewIntroduceWnd()
    : CUIEventImpl<CVZNewIntroduceWnd>(L"mainframe\\VZNewIntroduce.xml", L"ID_NEW_INTRODUCE_WND") {}

bool CVZNewIntroduceWnd::ShouldShow() {
  if (VersionInfoValue(L"NewIntroduce") != L"1") return false;
  IOptionStorePtr settings = GetGlobalSettings();
  // Without the settings store the record can't be read, and the answer is no.
  if (!settings) return false;
  BSTR value = nullptr;
  CString record;
  if (SUCCEEDED(settings->GetString(kRecord, &value)) && value) record = value;
  SysFreeString(value);
  return IsDue(record, CurrentVersion());
}

bool CVZNewIntroduceWnd::IsDue(const CString& record, const CString& current) {
  if (record.IsEmpty()) return true;
  // Major and minor are compared each on its own: a record of 3.0 still shows for 2.5.
  const VersionTriple rec = ParseVersionTriple(record);
  const VersionTriple cur = ParseVersionTriple(current);
  // The build number doesn't count: a record of 2.5.1 isn't due for 2.5.9, but is for 3.0 by the
  // major number alone.
  return rec.major < cur.major || rec.minor < cur.minor;
}

void CVZNewIntroduceWnd::SetSlideFileForTesting(const wchar_t* path) { SlideFileOverride() = path ? path : L""; }

HRESULT CVZNewIntroduceWnd::DispatchEvent(IUIComponent* component, LONG event, HWND hwnd, WPARAM wParam,
                                          LPARAM lParam, LONG* result, BOOL* handled) {
  if (!result || !handled) return E_FAIL;
  *result = 0;
  *handled = FALSE;
  try {
    if (event == qx::ui::kEventCreated && IsOwnCreateEvent(component, wParam)) {
      // The root must be set first, since OnCreateFinish looks for the controls under it.
      SetRootComponent(component);
      OnCreateFinish();
      *handled = TRUE;
      return S_OK;
    }
    if (event == qx::ui::kEventCommand) {
      if (IsEventFromControl(wParam, L"ID_INTRODUCE_SKIP")) {
        PostOnDefaultBus(L"UI.NewIntroduce.Complete");
        *handled = TRUE;
        return S_OK;
      }
      if (IsEventFromControl(wParam, L"ID_INTRODUCE_NEXT")) {
        OnNext();
        *handled = TRUE;
        return S_OK;
      }
      if (IsEventFromControl(wParam, L"ID_INTRODUCE_CTRL")) {
        OnSlideChanged(reinterpret_cast<const UICommandRecord*>(wParam));
        *handled = TRUE;
        return S_OK;
      }
    }
  } catch (const _com_error& e) {
    // A COM error ends here and the event counts as handled, so the exception doesn't leave
    // through the HRESULT interface.
    LogWrite(g_introLog, 4, L"CVZNewIntroduceWnd::DispatchEvent failed!hr:%x", e.Error());
    *handled = TRUE;
    return S_OK;
  }
  // Only the root's own destruction drops the controls; the event then still goes to the base
  // class.
  if (event == qx::ui::kEventDestroyed && component && component == GetRootComponent()) {
    m_spSlides = nullptr;
    m_spSkip = nullptr;
    m_spNext = nullptr;
  }
  return CUIEventBase::DispatchEvent(component, event, hwnd, wParam, lParam, result, handled);
}

void CVZNewIntroduceWnd::OnCreateFinish() {
  IUIComponent* root = GetRootComponent();
  m_spSlides = FindChildComponent(root, L"ID_INTRODUCE_CTRL");
  m_spSkip = FindChildComponent(root, L"ID_INTRODUCE_SKIP");
  m_spNext = FindChildComponent(root, L"ID_INTRODUCE_NEXT");
  // Comes after the lookups because a one-slide file changes the two buttons at once.
  LoadSlides();
  // Written now: a run that never finishes the slides has seen them.
  if (IOptionStorePtr settings = GetGlobalSettings()) {
    settings->SetString(kRecord, CurrentVersion());
    settings->Commit(kRecord);
  }
}

void CVZNewIntroduceWnd::LoadSlides() {
  const CString path = SlideFileOverride().IsEmpty() ? GetVersionDir() + L"images\\newintroduce\\newintroduce.xml"
                                                      : SlideFileOverride();
  IXParamPtr tree = NewXParamPtr();
  if (FAILED(tree->LoadFromFile(path))) {
    LogWrite(g_introLog, 3, L"CVZNewIntroduceWnd::LoadSlides no slide file");
    return;
  }
  IntroduceSlidesInfo info;
  if (FAILED(ZqXParamToClass(tree.GetInterfacePtr(), info))) return;
  // A single slide has no next one to move to, so the last-slide state is set here without waiting
  // for a report from the control.
  if (info.count == 1) {
    m_bLastSlide = true;
    SetLastSlide();
  }
}

void CVZNewIntroduceWnd::SetLastSlide() {
  if (m_spSkip) m_spSkip->Show(SW_HIDE);
  if (m_spNext) CUICallHelper(m_spNext).put_Caption(LoadUiTextOrEmpty(_bstr_t(L"NewIntroduceWnd.Btn.Start")));
}

void CVZNewIntroduceWnd::OnNext() {
  if (m_bLastSlide) {
    PostOnDefaultBus(L"UI.NewIntroduce.Complete");
    return;
  }
  // The flag isn't touched here; it changes when the control reports its slide to OnSlideChanged.
  if (m_spSlides) m_spSlides->DoCommand(kSlideNext, nullptr);
}

void CVZNewIntroduceWnd::OnSlideChanged(const UICommandRecord* record) {
  // The slide control's value: how many slides follow the one it shows now.
  if (!record || (record->code & 0xFFFF) != 0) return;
  m_bLastSlide = true;
  SetLastSlide();
}
