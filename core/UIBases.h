// The UI bases of the layer's windows, pages, dialogs and adapters, and the shared UI helpers.
//
// A page built from a layout (a bus subscriber; its IUnknown is the subscriber's count):
//   class CFooPage : public CBusMsgHandler<CFooPage, 0>, public CUIEventImpl<CFooPage>,
//                    public CUIMessageFilterImpl<CFooPage> {
//    public:
//     CFooPage() : CUIEventImpl<CFooPage>(L"mainframe\\Foo.xml", L"ID_FOO_PAGE") {}
//     HRESULT DispatchEvent(IUIComponent* c, LONG event, HWND h, WPARAM wp, LPARAM lp, LONG* result,
//                           BOOL* handled) override {
//       if (!result || !handled) return E_FAIL;
//       *result = 0; *handled = FALSE;
//       if (event == qx::ui::kEventCreated && IsOwnCreateEvent(c, wp)) { SetRootComponent(c); *handled = TRUE; return S_OK; }
//       if (event == qx::ui::kEventCommand && IsEventFromControl(wp, L"ID_OK_BUTTON")) { OnOk(); *handled = TRUE; return S_OK; }
//       return CUIEventBase::DispatchEvent(c, event, h, wp, lp, result, handled);
//     }
//   };
// new CFooPage, one reference (intrusive pointer), then LoadUIComponent(parent or nullptr).
// Adapter classes are COM classes (CComObject<T>) over CUIAdapterEventImpl<T> and
// CUIAdapterImpl<T>; inside them call CUIEventBase::ShowUIComponent and the like by name, as
// CUIAdapterImpl has operations of the same names.
#pragma once
#include "core/PopupMenuHelper.h"
#include "core/UIAdapterImpl.h"
#include "core/UIEventImpl.h"
#include "core/UIPropertyHelpers.h"
#include "platform/ui/listnode.h"

// The one instance of the class id and name as IUIAdapter: shown (SW_SHOW) and brought to the
// top when it is registered already (the HRESULT of the latter), registered with param otherwise.
// A failed lookup is returned; a null adapter gives E_FAIL.
HRESULT CreateOrShowComponent(REFCLSID clsid, const _bstr_t& instanceName, IUnknown* param);

// The list item's node data (with a reference), then the item reference is released. E_FAIL for
// an empty item.
HRESULT CallUIObjectMethod50(IUIListItemPtr item, CM_LIST_NODE::_ICMListNodeData** data);
