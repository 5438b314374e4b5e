// The core runtime's text codec: bytes in, a text usable as a file name and as an HTML id out.
// The same bytes always give the same text: each byte becomes two letters "a".."p" (high nibble
// first), so the text never starts with a digit and holds no separator.
#pragma once
#include "platform/com/oleauto.h"
#include "platform/com/unknwn.h"

struct ICoreCodec : IUnknown {
  // bytes: a byte BSTR (SysAllocStringByteLen); a null BSTR is no bytes.
  virtual HRESULT Encode(BSTR bytes, BSTR* text) = 0;
};
QX_DEFINE_IID(ICoreCodec, "0AEC6A8C-3174-4CB8-A1F7-4C4902F93F68");

struct CoreCodec;
QX_DEFINE_IID(CoreCodec, "AE3D1D7A-1741-4E50-9279-4ED7208DC6B1");
#define CLSID_CoreCodec __uuidof(CoreCodec)
