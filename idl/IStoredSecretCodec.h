// The layer's stored form of saved secrets ("DES_1_..."), which the embedder hands to the client's
// other modules that keep secrets (the login service's saved passwords). The application object
// answers it; both operations are safe from any thread.
#pragma once
#include "platform/com/oleauto.h"
#include "platform/com/unknwn.h"

struct IStoredSecretCodec : IUnknown {
  // plain: the secret's bytes (a byte BSTR, SysStringByteLen long; it ends at its first zero
  // byte); *stored: a new BSTR with the stored form, empty for an empty secret.
  virtual HRESULT EncodeSecret(BSTR plain, BSTR* stored) = 0;
  // *plain: a new byte BSTR with the secret; empty for a stored form that cannot be read.
  virtual HRESULT DecodeSecret(BSTR stored, BSTR* plain) = 0;
};
QX_DEFINE_IID(IStoredSecretCodec, "1D61D656-FA52-4CFB-9CDD-2E12B2ABCA2D");
#define IID_IStoredSecretCodec __uuidof(IStoredSecretCodec)
