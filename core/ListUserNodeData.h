// The node data the layer attaches to a row of a contact-style list: it holds the row, so that
// whoever has the node data reaches what the row shows.
#pragma once
#include <atomic>

#include "platform/ui/superlist.h"

namespace CM_LIST_NODE {
class _CMListUserNodeData_T : public _ICMListNodeData {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override;
  ULONG Release() override;

  // The row does not count the node data's hold: the row owns its node data, and a counted hold
  // back would keep both alive for ever.
  void SetRow(ISuperListItem* row) { m_pRow = row; }
  ISuperListItem* GetRow() const { return m_pRow; }

 private:
  virtual ~_CMListUserNodeData_T() = default;
  std::atomic<ULONG> m_refs{1};
  ISuperListItem* m_pRow = nullptr;
};
}  // namespace CM_LIST_NODE

// A new node data with one reference for the caller.
CM_LIST_NODE::_CMListUserNodeData_T* CreateListUserNodeData();
