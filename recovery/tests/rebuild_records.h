// The contact ids of every "im.biz.rebuildchatdlg" a bus spy saw posted, in order.
#pragma once
#include <string>
#include <vector>

#include "core/XParamHelpers.h"
#include "platform/zqcore/msgbus.h"
#include "recovery/RecoveryEngine.h"

namespace qxtest {
inline std::vector<std::vector<std::wstring>> PostedRebuilds(const qx::zqcore::BusSpy& spy) {
  std::vector<std::vector<std::wstring>> out;
  for (const auto& r : spy.Records()) {
    if (r.kind != qx::zqcore::BusRecord::kPost || r.name != kRebuildChatDlgMsg) continue;
    RecoveryMsgMap map;
    CRecoveryEngine::ReadRecoveryTree(QueryXParam(r.param), &map);
    std::vector<std::wstring> ids;
    for (const auto& [id, info] : map) ids.push_back(id.GetString());
    out.push_back(ids);
  }
  return out;
}
}  // namespace qxtest
