// The message-centre manager: a bus subscriber, made once at start-up, without a window of its own
// until asked for one. The requests it answers join as the message centre is built.
#pragma once
#include "core/BusMsgHandler.h"

class CVZMsgCenterMgr : public CBusMsgHandler<CVZMsgCenterMgr, 1> {
 public:
  static void RegisterBusMessages(BusBase& /*bus*/) {}
  CVZMsgCenterMgr() = default;
};
