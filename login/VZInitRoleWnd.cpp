/*
 * Lets the user pick a domain from a combo box and answers questions about the pick. SetRoleInfo
 * copies the role data and refills the box behind a leading prompt entry; selection commands then
 * pass through DispatchEvent to OnDomainSelect, which stores an index into the copied domain list.
 * The query methods resolve that index through SelectedDomain. Before the window exists,
 * SetRoleInfo and SetPromptState merely store their values, so they must be called after creation
 * to change what is displayed.
 */
#include "login/VZInitRoleWnd.h"

#include "core/Logging.h"
#include "core/UiText.h"
#include "core/XParamHelpers.h"

QX_DEFINE_LOGGER(g_roleLog, L"ZEDav.CVZInitRoleWnd");

namespace {

constexpr wchar_t kComboId[] = L"ID_DOMAIN_SELECT_COMBOBOX";
// Command numbers for DoCommand. Arguments and results travel as named values in the IXParam, such
// as Index, Select, SzString and ItemCount.
constexpr LONG kListSelection = 830;
constexpr LONG kListSelect = 831;
constexpr LONG kListAppend = 832;
constexpr LONG kListCount = 713;
constexpr LONG kListRemove = 833;

// Turns a failed command into a _com_error, so a sequence of calls stops at the first failure and
// callers need a try block. The list must not be null.
HRESULT ListCommand(IUIComponent* list, LONG command, IXParam* param) {
  const HRESULT hr = list->DoCommand(command, param);
  if (FAILED(hr)) _com_issue_error(hr);
  return hr;
}

}  // namespace

CVZInitRoleWnd::CVZInitRoleWnd() : CUIEventImpl<CVZInitRoleWnd>(L"mainframe\\VZInitRole.xml", L"ID_VZLOGIN_INITROLE_WND") {}

HRESULT CVZInitRoleWnd::DispatchEvent(IUIComponent* component, LONG event, HWND hwnd, WPARAM wParam, LPARAM lParam,
                                      LONG* result, BOOL* handled) {
  if (!result || !handled) return E_FAIL;
  *result = 0;
  *handled = FALSE;
  if (event == qx::ui::kEventCreated) {
    LogWrite(g_roleLog, 0, L"CVZInitRoleWnd OnCreateFinish begin");
    if (IsOwnCreateEvent(component, wParam)) SetRootComponent(component);
    *handled = TRUE;
    return S_OK;
  }
  if (event == qx::ui::kEventCommand && IsEventFromControl(wParam, kComboId)) {
    try {
      OnDomainSelect(reinterpret_cast<const UICommandRecord*>(wParam));
    } catch (const _com_error& e) {
      // Caught here so that no exception leaves a method that reports by HRESULT. The command
      // still counts as handled.
      LogWrite(g_roleLog, 4, L"CVZInitRoleWnd::OnDomainSelect failed!hr:%x", e.Error());
    }
    *handled = TRUE;
    return S_OK;
  }
  if (event == qx::ui::kEventDestroyed && component && component == GetRootComponent()) {
    // The cached combo box goes together with the root, so a window created later looks up its own
    // control.
    m_spDomainCombo = nullptr;
    SetRootComponent(nullptr);
  }
  return CUIEventBase::DispatchEvent(component, event, hwnd, wParam, lParam, result, handled);
}

void CVZInitRoleWnd::SetPromptState(int state) {
  m_nPromptState = state;
  IUIComponent* root = GetRootComponent();
  if (!root) return;
  const wchar_t* prompt = nullptr;
  const wchar_t* button = nullptr;
  if (state == 1) {
    prompt = L"VZLogin.InitRole.Text";
    button = L"common.commit";
  } else if (state == 2) {
    prompt = L"VZLogin.InitFail.Text";
    button = L"common.retry";
  } else {
    // Any other state is remembered, but the texts on screen stay as they are.
    return;
  }
  if (IUIComponentPtr label = FindChildComponent(root, L"ID_VZLOGIN_INITROLE_LABEL"))
    CUICallHelper(label).put_Caption(LoadUiTextOrEmpty(_bstr_t(prompt)));
  if (IUIComponentPtr commit = FindChildComponent(root, L"ID_VZLOGIN_INITROLE_BTN"))
    CUICallHelper(commit).put_Caption(LoadUiTextOrEmpty(_bstr_t(button)));
}

void CVZInitRoleWnd::SetRoleInfo(const InitRoleInfo& info) {
  m_roleInfo = info;
  // The old index referred to the previous domain list and could name a different domain in the
  // new one.
  m_nSelectedDomain = -1;
  const CString defaultEntry = LoadUiTextOrEmpty(_bstr_t(L"VZLogin.InitRole.SelectDefault.Text"));
  IUIComponent* root = GetRootComponent();
  if (!root) return;
  if (!m_spDomainCombo) m_spDomainCombo = FindChildComponent(root, kComboId);
  if (!m_spDomainCombo) return;
  try {
    IXParamPtr count = NewXParamPtr();
    ListCommand(m_spDomainCombo, kListCount, count);
    LONG entries = 0;
    count->GetIntByName(L"ItemCount", &entries);
    for (LONG i = 0; i < entries; ++i) {
      IXParamPtr first = NewXParamPtr();
      // Removing entry 0 moves the rest up, so the index stays 0 and i just counts. Three entries
      // take three removals at 0.
      first->SetIntByName(L"Index", 0);
      ListCommand(m_spDomainCombo, kListRemove, first);
    }
    auto append = [this](const wchar_t* text) {
      IXParamPtr entry = NewXParamPtr();
      entry->SetStringByName(L"SzString", text);
      ListCommand(m_spDomainCombo, kListAppend, entry);
    };
    // The prompt has to go in first: OnDomainSelect subtracts one from the list position to find
    // the domain.
    append(defaultEntry);
    for (const DomainInfo& domain : m_roleInfo.domainlist) append(static_cast<const wchar_t*>(domain.name));
  } catch (const _com_error& e) {
    LogWrite(g_roleLog, 4, L"CVZInitRoleWnd::SetRoleInfo add item failed!hr:%x", e.Error());
  }
  // A separate try block, so the prompt entry is still selected when filling the list failed
  // halfway.
  try {
    IXParamPtr select = NewXParamPtr();
    select->SetIntByName(L"Select", 0);
    ListCommand(m_spDomainCombo, kListSelect, select);
  } catch (const _com_error& e) {
    LogWrite(g_roleLog, 4, L"CVZInitRoleWnd::SetRoleInfo select failed!hr:%x", e.Error());
  }
}

void CVZInitRoleWnd::OnDomainSelect(const UICommandRecord* record) {
  // The notification is in the low 16 bits of code, hence the mask. The window comparison below
  // further limits this to the list's own selection messages.
  if (!record || (record->code & 0xFFFF) != qx::ui::kNotifyListSelect || !m_spDomainCombo) return;
  HWND list = nullptr;
  if (FAILED(m_spDomainCombo->GetHwnd(&list)) || record->hwnd != list) return;
  IXParamPtr selection = NewXParamPtr();
  ListCommand(m_spDomainCombo, kListSelection, selection);
  // Entry 0 is the prompt to choose: entry n stands for domain n - 1.
  const int index = GetXParamResult(selection) - 1;
  // Position 3 gives index 2, the third domain. Position 0 gives -1, which stands for no domain
  // and is not stored.
  if (index >= 0 && index < static_cast<int>(m_roleInfo.domainlist.size())) m_nSelectedDomain = index;
}

// Null when nothing is chosen. The pointer leads into m_roleInfo, so it must not be kept across a
// call of SetRoleInfo, which replaces the list.
const DomainInfo* CVZInitRoleWnd::SelectedDomain() const {
  if (m_nSelectedDomain < 0 || m_nSelectedDomain >= static_cast<int>(m_roleInfo.domainlist.size())) return nullptr;
  return &m_roleInfo.domainlist[m_nSelectedDomain];
}

// True when a domain is chosen, the role has no post yet (post_id is 0) and that domain offers at
// least one.
bool CVZInitRoleWnd::NeedPostInit() const {
  const DomainInfo* domain = SelectedDomain();
  return domain && m_roleInfo.post_id == 0 && !domain->post_list.empty();
}

CString CVZInitRoleWnd::GetSelectedDomainId() const {
  const DomainInfo* domain = SelectedDomain();
  CString id;
  // Decimal text, so id 42 becomes "42"; without a choice the result stays empty. The format reads
  // 64 bits, so id has to remain a 64-bit integer.
  if (domain) id.Format(L"%lld", domain->id);
  return id;
}
