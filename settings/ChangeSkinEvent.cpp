#include "settings/ChangeSkinEvent.h"

#include <cwchar>
#include <cwctype>

#include "core/BusMessages.h"
#include "core/Logging.h"
#include "core/Options.h"
#include "core/PopupMenuHelper.h"
#include "core/UIPropertyHelpers.h"
#include "core/XParamHelpers.h"
#include "platform/base/guid.h"
#include "platform/ui/uicore.h"

QX_DEFINE_LOGGER(g_log, L"ZEDav.ChangeSkinEvent");

const CLSID kChangeSkinEventClassId = CLSID_ChangeSkinEvent;

namespace {

constexpr HRESULT kNoCheck = static_cast<HRESULT>(0x80030057);  // STG_E_INVALIDPARAMETER
constexpr wchar_t kSkinPrefix[] = L"ID_CHANGE_SKIN_";
constexpr wchar_t kMenuRoot[] = L"ID_CHANGE_SKIN_MENU";
constexpr wchar_t kTransparenceItem[] = L"ID_FACESET_TRANSPARENCE_MENUITEM";
constexpr wchar_t kTrackbar[] = L"ID_FACESET_TRANSPARENCE_TRACKBAR";
constexpr wchar_t kEdit[] = L"ID_FACESET_TRANSPARENCE_EDIT";
constexpr wchar_t kSkinKey[] = L"im.ui.main.skin_id";
constexpr wchar_t kAlphaKey[] = L"im.ui.main.transparence";
constexpr LONG kEventNotify = 78;
constexpr WORD kNotifyEditTextChanged = 0x300;
constexpr WORD kNotifyReleasedCapture = static_cast<WORD>(-16);
constexpr int kMaxPercent = 80;

int ClampPercent(int percent) { return percent < 0 ? 0 : (percent > kMaxPercent ? kMaxPercent : percent); }

// The child's property as an integer; the default when any step fails.
int ReadChildInt(IUIComponent* parent, const wchar_t* childId, const wchar_t* name, int defaultValue) {
  IUIComponentPtr child = FindChildComponent(parent, childId);
  if (!child) return defaultValue;
  IUIProperty* raw = nullptr;
  if (FAILED(child->QueryInterface(__uuidof(IUIProperty), reinterpret_cast<void**>(&raw))) || !raw)
    return defaultValue;
  IUIPropertyPtr property(raw, false);
  _variant_t value;
  if (FAILED(property->GetProperty(name, &value))) return defaultValue;
  if (V_VT(&value) == VT_BSTR) {
    // Text that is no number reads as 0.
    const wchar_t* text = V_BSTR(&value) ? V_BSTR(&value) : L"";
    return static_cast<int>(std::wcstol(text, nullptr, 10));
  }
  _variant_t number;
  if (FAILED(VariantChangeType(&number, &value, 0, VT_I4))) return defaultValue;
  return V_I4(&number);
}

void WriteChildInt(IUIComponent* parent, const wchar_t* childId, const wchar_t* name, int value) {
  SetChildUIPropertyInt(parent, childId, name, value);
}

}  // namespace

int TransparencePercentFromAlpha(int alpha) { return (255 - alpha) * 100 / 255; }

BYTE AlphaFromTransparencePercent(int percent) {
  return static_cast<BYTE>((100 - ClampPercent(percent)) * 255 / 100);
}

CChangeSkinEvent::CChangeSkinEvent() : CUIEventImpl<CChangeSkinEvent>(L"common\\changeSkinMenu.xml", kMenuRoot) {}

CChangeSkinEvent::~CChangeSkinEvent() {
  if (m_pTargetComponent) m_pTargetComponent->Release();
}

HRESULT CChangeSkinEvent::TrackPopupMenu(LONG x, LONG y, LONG SkinID) {
  m_lSkinIndex = SkinID;
  IUISkinManager* skins = CUIHelper::GetSkinManager();
  if (!skins) return E_FAIL;
  try {
    CPopupMenuHelper menu;
    if (!menu.Load(SkinID, L"common\\changeSkinMenu.xml", kMenuRoot)) return E_FAIL;
    LONG position = menu.GetItemIndex(L"ID_SPLITTER_MENU_ITEM1");
    LONG count = 0;
    skins->GetSkinCount(&count);
    for (LONG i = 0; i < count; ++i) {
      _variant_t name;
      skins->GetSkinProperty(i, L"global", L"SkinName", &name);
      if (V_VT(&name) != VT_BSTR) continue;  // no entry; later skins keep their own indices
      const CString id = CString(kSkinPrefix) + CString(std::to_wstring(i).c_str());
      menu.InsertItem(position, id, V_BSTR(&name) ? V_BSTR(&name) : L"", L"", -1, L"coolmainmenuitem", FALSE, 0);
      ++position;
      if (i != SkinID) continue;
      IUIComponentPtr item = menu.GetMenuItem(id);
      IUIProperty* raw = nullptr;
      if (!item || FAILED(item->QueryInterface(__uuidof(IUIProperty), reinterpret_cast<void**>(&raw))) || !raw)
        return kNoCheck;
      IUIPropertyPtr property(raw, false);
      property->SetProperty(L"Check", _variant_t(VARIANT_TRUE, VT_BOOL));
    }
    return menu.TrackPopup(x, y, IUIEventPointPtr(static_cast<IUIEventPoint*>(this)), FALSE) ? S_OK : E_FAIL;
  } catch (const _com_error& e) {
    LogWrite(g_log, 1, L"CChangeSkinEvent::TrackPopupMenu failed(%x)", e.Error());
    return E_FAIL;
  }
}

void CChangeSkinEvent::OnSkinMenuCommand(const wchar_t* controlId) {
  const wchar_t* digits = controlId + std::wcslen(kSkinPrefix);
  const LONG index = static_cast<LONG>(std::wcstol(digits, nullptr, 10));
  if (index != m_lSkinIndex) {
    if (IUICore* core = GetUICoreInstance()) core->ChangeSkin(index);
  }
  IOptionStorePtr settings = GetGlobalSettings();
  if (!settings) return;
  if (FAILED(settings->SetInt(kSkinKey, index))) {
    LogWrite(g_log, 2, L"CChangeSkinEvent::OnSkinMenuCommand writing %ld failed", index);
    return;
  }
  settings->Commit(kSkinKey);
}

void CChangeSkinEvent::OnTransparenceMenuInit(IUIComponent* menu) {
  if (!menu) return;
  IUIComponentPtr item = FindChildComponent(menu, kTransparenceItem);
  if (!item) return;
  BYTE alpha = 255;
  if (IOptionStorePtr settings = GetGlobalSettings()) {
    BYTE stored = 255;
    if (settings->GetByte(kAlphaKey, &stored) == S_OK) alpha = stored;
  }
  const int percent = TransparencePercentFromAlpha(alpha);
  WriteChildInt(item, kTrackbar, L"SliderPos", percent);
  WriteChildInt(item, kEdit, L"Caption", percent);
}

bool CChangeSkinEvent::OnTransparenceEditChange(IUIComponent* menu, WPARAM commandRecord) {
  if (GetCommandNotifyCode(commandRecord) != kNotifyEditTextChanged || !menu) return false;
  IUIComponentPtr item = FindChildComponent(menu, kTransparenceItem);
  if (item) {
    int value = ReadChildInt(item, kEdit, L"Caption", 0);
    if (value > kMaxPercent || value < 0) {
      value = ClampPercent(value);
      WriteChildInt(item, kEdit, L"Caption", value);
    }
    const int slider = ReadChildInt(item, kTrackbar, L"SliderPos", 0);
    if (slider != value) {
      WriteChildInt(item, kTrackbar, L"SliderPos", value);
      ApplyTransparence(value);
    }
  }
  return true;
}

void CChangeSkinEvent::OnTransparenceSliderReleased(IUIComponent* menu) {
  IUIComponentPtr item = FindChildComponent(menu, kTransparenceItem);
  if (!item) return;
  const int slider = ReadChildInt(item, kTrackbar, L"SliderPos", 0);
  const int text = ReadChildInt(item, kEdit, L"Caption", 0);
  if (slider == text) return;
  WriteChildInt(item, kEdit, L"Caption", slider);
  ApplyTransparence(slider);
}

void CChangeSkinEvent::ApplyTransparence(int percent) {
  const BYTE alpha = AlphaFromTransparencePercent(percent);
  try {
    IXParam* raw = nullptr;
    if (SUCCEEDED(CreateXParam(&raw)) && raw) {
      IXParamPtr tree(raw, false);
      PutXParamAlpha(tree, alpha);
      PostOnDefaultBus(_bstr_t(L"ims.ui.ChangeSkin.TransparenceChange"), tree);
    }
  } catch (const _com_error& e) {
    LogWrite(g_log, 2, L"CChangeSkinEvent::ApplyTransparence post failed(%x)", e.Error());
  }
  IOptionStorePtr settings = GetGlobalSettings();
  if (!settings) return;
  if (FAILED(settings->SetByte(kAlphaKey, alpha))) {
    LogWrite(g_log, 2, L"CChangeSkinEvent::ApplyTransparence writing %d failed", static_cast<int>(alpha));
    return;
  }
  settings->Commit(kAlphaKey);
}

HRESULT CChangeSkinEvent::DispatchEvent(IUIComponent* component, LONG event, HWND, WPARAM wParam, LPARAM,
                                        LONG* result, BOOL* handled) {
  if (!result || !handled) return E_FAIL;
  *result = 0;
  *handled = FALSE;
  if (event == qx::ui::kEventCommand) {
    if (HasControlIdPrefix(wParam, kSkinPrefix)) {
      OnSkinMenuCommand(reinterpret_cast<const UICommandRecord*>(wParam)->id);
      *handled = TRUE;
    } else if (IsEventFromControl(wParam, kEdit)) {
      *handled = OnTransparenceEditChange(component, wParam) ? TRUE : FALSE;
    }
  } else if (event == kEventNotify) {
    if (IsEventFromControl(wParam, kTrackbar) && GetCommandNotifyCode(wParam) == kNotifyReleasedCapture) {
      OnTransparenceSliderReleased(component);
      *handled = TRUE;
    }
  } else if (event == qx::ui::kEventMenuInit && wParam) {
    const auto* rec = reinterpret_cast<const UIMenuInitRecord*>(wParam);
    if (rec->code == 0 && rec->id && std::wstring_view(rec->id) == kMenuRoot) {
      OnTransparenceMenuInit(rec->menu);
      *handled = TRUE;
    }
  }
  return S_OK;
}

HRESULT CreateChangeSkinEvent(IUnknown* outer, REFIID riid, void** ppv) {
  return qx::com::CreateObject<CChangeSkinEvent>(outer, riid, ppv);
}
