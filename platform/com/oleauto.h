// OLE Automation data: BSTR (length-prefixed wide text), VARIANT and the byte SAFEARRAY.
// A null BSTR reads as empty text everywhere here.
#pragma once
#include "platform/base/wintypes.h"
#include "platform/com/unknwn.h"

struct IDispatch;

// ---- BSTR -------------------------------------------------------------------------------------
// The 32-bit byte length sits right before the text; the text is always followed by a zero unit.
BSTR SysAllocString(const OLECHAR* text);
BSTR SysAllocStringLen(const OLECHAR* text, UINT length);  // null text: length zero units
BSTR SysAllocStringByteLen(const char* bytes, UINT byteLength);  // raw bytes; null: zero bytes
INT SysReAllocString(BSTR* bstr, const OLECHAR* text);  // the source may lie inside *bstr
// The source may be *bstr itself or lie inside it; what the old string lacks of length is zero.
INT SysReAllocStringLen(BSTR* bstr, const OLECHAR* text, UINT length);
void SysFreeString(BSTR bstr);
UINT SysStringLen(BSTR bstr);      // in wide units (byte length / sizeof(OLECHAR))
UINT SysStringByteLen(BSTR bstr);  // in bytes

// ---- VARIANT ----------------------------------------------------------------------------------
enum VARENUM : VARTYPE {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_DATE = 7,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_UNKNOWN = 13,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_INT = 22,
  VT_UINT = 23,
  VT_ARRAY = 0x2000,
};

struct SAFEARRAYBOUND {
  ULONG cElements;
  LONG lLbound;
};

// One-dimensional arrays of bytes (VT_UI1) only: the form the layer hands to a web control.
struct SAFEARRAY {
  USHORT cDims;
  USHORT fFeatures;
  ULONG cbElements;
  ULONG cLocks;
  void* pvData;
  SAFEARRAYBOUND rgsabound[1];
};
typedef SAFEARRAY* LPSAFEARRAY;

struct VARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    LONGLONG llVal;
    LONG lVal;
    BYTE bVal;
    SHORT iVal;
    FLOAT fltVal;
    DOUBLE dblVal;
    VARIANT_BOOL boolVal;
    SCODE scode;
    DATE date;
    BSTR bstrVal;
    IUnknown* punkVal;
    IDispatch* pdispVal;
    SAFEARRAY* parray;
    CHAR cVal;
    USHORT uiVal;
    ULONG ulVal;
    ULONGLONG ullVal;
    INT intVal;
    UINT uintVal;
  };
};
typedef VARIANT VARIANTARG;
typedef VARIANT* LPVARIANT;

#define V_VT(v) ((v)->vt)
#define V_I1(v) ((v)->cVal)
#define V_I2(v) ((v)->iVal)
#define V_I4(v) ((v)->lVal)
#define V_I8(v) ((v)->llVal)
#define V_UI1(v) ((v)->bVal)
#define V_UI2(v) ((v)->uiVal)
#define V_UI4(v) ((v)->ulVal)
#define V_UI8(v) ((v)->ullVal)
#define V_INT(v) ((v)->intVal)
#define V_UINT(v) ((v)->uintVal)
#define V_R4(v) ((v)->fltVal)
#define V_R8(v) ((v)->dblVal)
#define V_DATE(v) ((v)->date)
#define V_BOOL(v) ((v)->boolVal)
#define V_ERROR(v) ((v)->scode)
#define V_BSTR(v) ((v)->bstrVal)
#define V_UNKNOWN(v) ((v)->punkVal)
#define V_DISPATCH(v) ((v)->pdispVal)
#define V_ARRAY(v) ((v)->parray)

// VariantChangeType flags: VARIANT_ALPHABOOL turns VT_BOOL into "True"/"False" instead of "-1"/"0".
#define VARIANT_NOVALUEPROP 0x01
#define VARIANT_ALPHABOOL 0x02

#define DISP_E_ARRAYISLOCKED ((HRESULT)0x8002000D)
#define DISP_E_BADINDEX ((HRESULT)0x8002000B)

void VariantInit(VARIANT* v);
// Frees the BSTR, releases the interface or destroys the array; the variant becomes VT_EMPTY.
HRESULT VariantClear(VARIANT* v);
// Deep copy (BSTR and array duplicated, interfaces AddRef'd); dest is cleared first.
HRESULT VariantCopy(VARIANT* dest, const VARIANT* src);
// dest may be src. Numbers convert among each other (floats round half to even; out of range gives
// DISP_E_OVERFLOW), to and from VT_BSTR (bad text gives DISP_E_TYPEMISMATCH) and to and from VT_BOOL
// (true is -1); VT_EMPTY reads as 0 / "" / false; VT_NULL, VT_ERROR, interfaces and arrays convert
// only to their own kind. On failure dest is left as it was.
HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, USHORT flags, VARTYPE vt);

// ---- SAFEARRAY of bytes ----------------------------------------------------------------------
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG count);  // vt must be VT_UI1
HRESULT SafeArrayDestroy(SAFEARRAY* array);  // DISP_E_ARRAYISLOCKED while accessed
HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data);
HRESULT SafeArrayUnaccessData(SAFEARRAY* array);
HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dim, LONG* bound);
HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* bound);
HRESULT SafeArrayCopy(SAFEARRAY* array, SAFEARRAY** copy);
