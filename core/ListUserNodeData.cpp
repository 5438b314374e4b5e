/*
 * Gives the node data its COM identity and lifetime: it answers to two interfaces and deletes
 * itself when its last reference is released.
 */
#include "core/ListUserNodeData.h"

namespace CM_LIST_NODE {

HRESULT _CMListUserNodeData_T::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (riid != IID_IUnknown && riid != __uuidof(_ICMListNodeData)) return E_NOINTERFACE;
  *ppv = static_cast<_ICMListNodeData*>(this);
  AddRef();
  return S_OK;
}

ULONG _CMListUserNodeData_T::AddRef() { return ++m_refs; }

ULONG _CMListUserNodeData_T::Release() {
  // Kept in a local, because m_refs must not be read after the delete.
  ULONG n = --m_refs;
  if (n == 0) delete this;
  return n;
}

}  // namespace CM_LIST_NODE

CM_LIST_NODE::_CMListUserNodeData_T* CreateListUserNodeData() { return new CM_LIST_NODE::_CMListUserNodeData_T(); }
