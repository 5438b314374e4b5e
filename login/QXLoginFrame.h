// The classic (IM-site) login frame, as far as the login controller drives it today: its pages come
// with their own work; StopLogin already stops the running IM login.
#pragma once
#include <boost/smart_ptr/intrusive_ref_counter.hpp>

#include "platform/com/com.h"

class CQXLoginFrame : public boost::intrusive_ref_counter<CQXLoginFrame> {
 public:
  // Sends "im.net.stoplogin" on the default bus.
  void StopLogin();
  void ShowLoginResult(IUnknown* param, int kind);
  void ShowAuthCode(IUnknown* param);
  void ShowSecondVerification(IUnknown* param);
  void OnUserCancel();
  void ShowStepPage();
  void Close();
  void BringToFront();
};
