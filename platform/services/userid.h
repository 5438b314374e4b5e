// The user-id object: splits a full account id into its site prefix and the account (the nick).
// The site prefix is "quexo" for ids that begin with it, otherwise the first 8 characters
// ("dodavero", "dezodire", ...); an id of 8 characters or fewer has no site (it is not valid, its
// nick is the whole id). A new object on every request.
#pragma once
#include "platform/com/oleauto.h"
#include "platform/com/unknwn.h"

struct IUserIdObject : IUnknown {
  virtual HRESULT IsValid(VARIANT_BOOL* valid) = 0;
  virtual HRESULT SetUserId(BSTR longId) = 0;
  virtual HRESULT GetNick(BSTR* nick) = 0;
  virtual HRESULT GetSite(BSTR* site) = 0;
};
QX_DEFINE_IID(IUserIdObject, "8E3F3527-05B3-4D07-A5B3-D73B5F07B728");

struct UserIdObject;
QX_DEFINE_IID(UserIdObject, "F4227A70-3F82-43D9-BE42-D266D5A6961D");
#define CLSID_UserIdObject __uuidof(UserIdObject)
