// The ATL URL class subset the layer uses: crack a URL into its parts and read them back.
#pragma once
#include "platform/base/cstring.h"
#include "platform/base/wintypes.h"

typedef WORD ATL_URL_PORT;

enum ATL_URL_SCHEME {
  ATL_URL_SCHEME_UNKNOWN = -1,
  ATL_URL_SCHEME_FTP = 0,
  ATL_URL_SCHEME_GOPHER = 1,
  ATL_URL_SCHEME_HTTP = 2,
  ATL_URL_SCHEME_HTTPS = 3,
  ATL_URL_SCHEME_FILE = 4,
  ATL_URL_SCHEME_NEWS = 5,
  ATL_URL_SCHEME_MAILTO = 6,
  ATL_URL_SCHEME_SOCKS = 7,
};

#define ATL_URL_INVALID_PORT_NUMBER 0
#define ATL_URL_DEFAULT_FTP_PORT 21
#define ATL_URL_DEFAULT_GOPHER_PORT 70
#define ATL_URL_DEFAULT_HTTP_PORT 80
#define ATL_URL_DEFAULT_HTTPS_PORT 443
#define ATL_URL_DEFAULT_SOCKS_PORT 1080

// scheme:[//[user[:password]@]host[:port]]path[?query][#fragment]
// The extra info is the query and fragment with their leading "?" or "#".
class CUrl {
 public:
  CUrl() = default;

  // FALSE (and every part empty) for a null text, a text without a scheme or a bad port.
  BOOL CrackUrl(LPCTSTR url);
  void Clear();

  LPCTSTR GetSchemeName() const { return scheme_name_; }
  ATL_URL_SCHEME GetScheme() const { return scheme_; }
  LPCTSTR GetHostName() const { return host_; }
  // The port written in the URL, else the scheme's default (ATL_URL_INVALID_PORT_NUMBER when none).
  ATL_URL_PORT GetPortNumber() const { return port_; }
  LPCTSTR GetUserName() const { return user_; }
  LPCTSTR GetPassword() const { return password_; }
  LPCTSTR GetUrlPath() const { return path_; }
  LPCTSTR GetExtraInfo() const { return extra_; }

 private:
  CString scheme_name_;
  ATL_URL_SCHEME scheme_ = ATL_URL_SCHEME_UNKNOWN;
  CString host_;
  ATL_URL_PORT port_ = ATL_URL_INVALID_PORT_NUMBER;
  CString user_;
  CString password_;
  CString path_;
  CString extra_;
};
