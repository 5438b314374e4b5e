// The tool-window manager: a bus subscriber, made once at start-up, that opens tool windows on
// request. The requests it answers join as their windows are built.
#pragma once
#include "core/BusMsgHandler.h"

class CVZToolWndMgr : public CBusMsgHandler<CVZToolWndMgr, 1> {
 public:
  static void RegisterBusMessages(BusBase& /*bus*/) {}
  CVZToolWndMgr() = default;
};
