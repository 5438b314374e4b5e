// The login waiting times of each user: two times in milliseconds in "LoginTimeBiz.xml" of the
// user's folder. The second verification reads the second one as its server time-out and
// reports each outcome, so that the next wait is longer after a time-out or a failure.
#pragma once
#include <vector>

#include "core/XParamHelpers.h"
#include "platform/base/cstring.h"

// The stored record: exactly two "time" items in a valid file.
struct LoginTimeList {
  std::vector<int> time;

  void Serialize(XParamNodeWriter& w) const;
  void Serialize(const XParamNodeReader& r);
};

class CLoginTimeoutBiz {
 public:
  virtual ~CLoginTimeoutBiz() = default;
  // The one instance, made on first use; never freed.
  static CLoginTimeoutBiz* GetInstance();

  // kind 1 or 2 (others count as 1); a missing, damaged or wrongly sized file is replaced by the
  // defaults 5000 and 15000. An empty uid gives the default and writes nothing.
  int GetTime(const CString& uid, int kind);
  // kind 1 or 2, status 1 (answered) or 0 (timed out / failed); false for other values, an empty
  // uid, or when the file could not be written.
  bool SetStatus(const CString& uid, int kind, unsigned int status);
};
