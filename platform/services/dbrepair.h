// The database-repair service of the client: asked before the login window is made whether the
// local database has to be repaired first. Only an instance that already exists is asked; nothing
// here creates one.
#pragma once
#include "platform/com/oleauto.h"
#include "platform/com/unknwn.h"

struct IDbRepairService : IUnknown {
  // Slots no caller of this client uses.
  virtual HRESULT Reserved3() = 0;
  virtual HRESULT Reserved4() = 0;
  virtual HRESULT Reserved5() = 0;
  virtual HRESULT Reserved6() = 0;
  virtual HRESULT Reserved7() = 0;
  // Slot 8: VARIANT_TRUE when the database needs a repair before a login.
  virtual HRESULT NeedRepair(VARIANT_BOOL* need) = 0;
};
QX_DEFINE_IID(IDbRepairService, "AC88361C-3BEC-47A4-9860-026FA9188362");

struct DbRepairService;
QX_DEFINE_IID(DbRepairService, "F92B2644-009A-4AD6-8BD4-D76999F7DEA2");
#define CLSID_DbRepairService __uuidof(DbRepairService)
