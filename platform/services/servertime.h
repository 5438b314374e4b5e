// The server-time service of the network module. Of it this client uses the server's time (the
// stand-in's server runs on the platform clock) and the signed-in account's object, whose two flags
// come from the account's "quexNumLogined" and "bindQuexNum" in the accounts file (false when absent).
#pragma once
#include "platform/com/oleauto.h"
#include "platform/com/unknwn.h"
#include "platform/services/slots.h"

struct IServerAccount : IUnknown {
  QX_RESERVED_SLOT(3) QX_RESERVED_SLOT(4) QX_RESERVED_SLOT(5) QX_RESERVED_SLOT(6) QX_RESERVED_SLOT(7)
  QX_RESERVED_SLOT(8) QX_RESERVED_SLOT(9) QX_RESERVED_SLOT(10) QX_RESERVED_SLOT(11)
  QX_RESERVED_SLOT(12) QX_RESERVED_SLOT(13) QX_RESERVED_SLOT(14) QX_RESERVED_SLOT(15)
  QX_RESERVED_SLOT(16) QX_RESERVED_SLOT(17) QX_RESERVED_SLOT(18) QX_RESERVED_SLOT(19)
  QX_RESERVED_SLOT(20) QX_RESERVED_SLOT(21) QX_RESERVED_SLOT(22) QX_RESERVED_SLOT(23)
  QX_RESERVED_SLOT(24) QX_RESERVED_SLOT(25) QX_RESERVED_SLOT(26) QX_RESERVED_SLOT(27)
  QX_RESERVED_SLOT(28) QX_RESERVED_SLOT(29) QX_RESERVED_SLOT(30) QX_RESERVED_SLOT(31)
  QX_RESERVED_SLOT(32) QX_RESERVED_SLOT(33) QX_RESERVED_SLOT(34) QX_RESERVED_SLOT(35)
  QX_RESERVED_SLOT(36) QX_RESERVED_SLOT(37) QX_RESERVED_SLOT(38) QX_RESERVED_SLOT(39)
  QX_RESERVED_SLOT(40) QX_RESERVED_SLOT(41) QX_RESERVED_SLOT(42) QX_RESERVED_SLOT(43)
  QX_RESERVED_SLOT(44) QX_RESERVED_SLOT(45) QX_RESERVED_SLOT(46) QX_RESERVED_SLOT(47)
  QX_RESERVED_SLOT(48) QX_RESERVED_SLOT(49) QX_RESERVED_SLOT(50) QX_RESERVED_SLOT(51)
  QX_RESERVED_SLOT(52) QX_RESERVED_SLOT(53) QX_RESERVED_SLOT(54) QX_RESERVED_SLOT(55)
  QX_RESERVED_SLOT(56) QX_RESERVED_SLOT(57) QX_RESERVED_SLOT(58) QX_RESERVED_SLOT(59)
  virtual HRESULT IsQuexNumLogined(VARIANT_BOOL* value) = 0;  // 60
  QX_RESERVED_SLOT(61) QX_RESERVED_SLOT(62)
  virtual HRESULT IsBindQuexNum(VARIANT_BOOL* value) = 0;  // 63
};
QX_DEFINE_IID(IServerAccount, "6B1D2E0A-4C7F-4E59-9A3B-2F8C61D04E17");

struct IServerTimeService : IUnknown {
  // The server's current time in whole seconds since 1970; callers fall back to the local clock
  // when this fails.
  virtual HRESULT GetServerTime(LONGLONG* seconds) = 0;  // 3
  QX_RESERVED_SLOT(4) QX_RESERVED_SLOT(5) QX_RESERVED_SLOT(6) QX_RESERVED_SLOT(7)
  QX_RESERVED_SLOT(8) QX_RESERVED_SLOT(9) QX_RESERVED_SLOT(10) QX_RESERVED_SLOT(11)
  QX_RESERVED_SLOT(12) QX_RESERVED_SLOT(13)
  // The signed-in account; E_FAIL while nobody is signed in.
  virtual HRESULT GetAccount(IServerAccount** account) = 0;  // 14
};
QX_DEFINE_IID(IServerTimeService, "1809F345-8005-4E16-AFBB-461AB76659AF");

struct ServerTimeService;
QX_DEFINE_IID(ServerTimeService, "9D942D0F-99AB-4DF1-96AD-79C2221EDEED");
#define CLSID_ServerTimeService __uuidof(ServerTimeService)
