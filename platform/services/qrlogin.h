// The QR-code login service and the client utilities' QR image maker.
//
// The stand-in keeps one code per kind (0 the security check of a login, 1 the login code, 2 the
// one-click check). RequestQrCode makes a fresh code address, says it on the console ("sim: qr
// code KIND ADDRESS") and, for kind 1, answers "im.biz.qrlogin.getqrcodeinfosuccess" {"success",
// "t", "message", "url", "at"}. WatchQrCode makes its kind the one the driver's commands act on;
// CancelQr ends that kind's watch. The driver's commands, as bus messages:
//   "sim.qr.scan"              the watched code was scanned: "im.biz.qrlogin.scansuccess" (kind 1)
//                              or "im.biz.qrSecurity.scansuccess" (kind 0)
//   "sim.qr.confirm [account]" kind 1: "im.biz.qrlogin.success" {"success", "token", "nick"} with a
//                              one-use token for the account that the login service takes with
//                              pass type 3; kinds 0 and 2: the login waiting for this check goes on
//   "sim.qr.expire"            "im.biz.qrlogin.expired" (kind 1) or "im.biz.qrSecurity.expired"
//   "sim.qr.fail"              "im.biz.qrlogin.exception" (kind 1)
//   "sim.oneclick.result N"    "im.biz.vzSecurity.oneclickauth.result" with the root integer N
// A command with no code watched does nothing. Calls are recorded: "WatchQrCode" (numbers: kind;
// args: the tree's root text), "RequestQrCode", "CancelQr" (numbers: kind).
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "platform/base/cstring.h"
#include "platform/com/unknwn.h"
#include "platform/services/calllog.h"

struct IQrLoginService : IUnknown {
  virtual HRESULT Reserved3() = 0;
  virtual HRESULT Reserved4() = 0;
  virtual HRESULT Reserved5() = 0;
  virtual HRESULT Reserved6() = 0;
  // slot 7: watch the code of kind; param is the kind's parameter tree (the code's information for
  // kind 1, the user id or the one-click parameter as the root text for kinds 0 and 2).
  virtual HRESULT WatchQrCode(LONG kind, IUnknown* param) = 0;
  // slot 8
  virtual HRESULT RequestQrCode(LONG kind) = 0;
  // slot 9
  virtual HRESULT CancelQr(LONG kind) = 0;
};
QX_DEFINE_IID(IQrLoginService, "40A2C013-584F-4FB0-B15B-7CA8A9F2C629");

struct QrLoginService;
QX_DEFINE_IID(QrLoginService, "6B48D8A5-96A9-4B43-BF5A-3000EEEF6D19");
#define CLSID_QrLoginService __uuidof(QrLoginService)

// A PNG image of the QR code of text (UTF-8), each module size / modules wide, in the user's temp
// folder; the file's path, empty when it could not be made.
CString GenrateQrCode(const CString& text, int size);
// The file was made by GenrateQrCode in this process.
bool IsGeneratedQrCodeFile(const CString& path);

namespace qx::services {
std::vector<ServiceCall> GetQrLoginCalls();
void ClearQrLoginCalls();
}  // namespace qx::services
