// List items of the framework's list views and the node data the layer attaches to them.
#pragma once
#include "platform/ui/uiinterfaces.h"

namespace CM_LIST_NODE {
// The data of one list node; the layer's kinds derive from it (found again by dynamic_cast).
struct _ICMListNodeData : IUnknown {};
}  // namespace CM_LIST_NODE
QX_DEFINE_IID(CM_LIST_NODE::_ICMListNodeData, "2CF5F62E-36D8-4F5F-1EA3-08C6D7E74955");

struct IUIListItem : IUnknown {
  // The node data with a reference; null (S_FALSE) when the item has none.
  virtual HRESULT GetNodeData(CM_LIST_NODE::_ICMListNodeData** data) = 0;
};
QX_DEFINE_IID(IUIListItem, "3D06073F-47E9-4060-2FB4-19D7E8F85A66");
_COM_SMARTPTR_TYPEDEF(IUIListItem, __uuidof(IUIListItem));
