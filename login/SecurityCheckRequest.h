// The verification request the security windows hand to the network side: which check, the
// matrix position it answers, the typed code and the kind of dynamic code.
#pragma once
#include "core/XParamHelpers.h"
#include "platform/base/cstring.h"

struct SecurityCheckRequest {
  CString checkType;
  CString matrixPos;
  CString checkCode;
  int dcode_type = 0;

  void Serialize(XParamNodeWriter& w) const {
    WriteStringField(w, {L"checkType", &checkType});
    WriteStringField(w, {L"matrixPos", &matrixPos});
    WriteStringField(w, {L"checkCode", &checkCode});
    WriteIntField(w, {L"dcode_type", &dcode_type});
  }
  void Serialize(const XParamNodeReader& r) {
    ReadStringField(r, {L"checkType", &checkType});
    ReadStringField(r, {L"matrixPos", &matrixPos});
    ReadStringField(r, {L"checkCode", &checkCode});
    ReadIntField(r, {L"dcode_type", &dcode_type});
  }
};
