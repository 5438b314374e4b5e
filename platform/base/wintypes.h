// Windows scalar types, handles and result codes, with the Windows widths.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cwchar>

typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
// Fixed-width types stand in for long, which has 64 bits on 64-bit Linux but 32 on Windows.
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef int32_t INT;
typedef uint32_t UINT;
// An integer, not bool: any nonzero value counts as true, so compare with FALSE and not with TRUE.
typedef int32_t BOOL;
typedef int16_t SHORT;
typedef uint16_t USHORT;
typedef char CHAR;
typedef unsigned char UCHAR;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef int64_t INT64;
typedef uint64_t UINT64;
typedef int32_t INT32;
typedef uint32_t UINT32;
typedef float FLOAT;
typedef double DOUBLE;
typedef double DATE;
// On Linux wchar_t normally has four bytes, not the two of Windows, so byte counts and raw UTF-16
// data do not carry over.
typedef wchar_t WCHAR;
typedef wchar_t TCHAR;
typedef WCHAR OLECHAR;
typedef const WCHAR* LPCWSTR;
typedef WCHAR* LPWSTR;
typedef const char* LPCSTR;
typedef char* LPSTR;
typedef const TCHAR* LPCTSTR;
typedef TCHAR* LPTSTR;
typedef const OLECHAR* LPCOLESTR;
typedef OLECHAR* LPOLESTR;
typedef void* LPVOID;
typedef void* PVOID;
typedef const void* LPCVOID;
typedef BYTE* LPBYTE;
typedef DWORD* LPDWORD;
typedef LONG* LPLONG;
typedef BOOL* LPBOOL;
typedef intptr_t LONG_PTR;
typedef uintptr_t ULONG_PTR;
typedef uintptr_t DWORD_PTR;
typedef intptr_t INT_PTR;
typedef uintptr_t UINT_PTR;
typedef ULONG_PTR SIZE_T;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;
typedef int32_t HRESULT;
typedef int16_t VARIANT_BOOL;
typedef WCHAR* BSTR;
typedef uint16_t VARTYPE;
typedef int32_t SCODE;
// The secure run-time's result type (glibc has none).
typedef int errno_t;

typedef void* HANDLE;
typedef HANDLE* PHANDLE;
// Never defined here; it gives HWND a pointer type of its own, so another handle cannot be passed
// as a window without a cast. The void* handles below convert to each other silently.
struct HWND__;
typedef HWND__* HWND;
typedef void* HMODULE;
typedef void* HINSTANCE;
typedef void* HKEY;
typedef void* HICON;
typedef void* HMENU;
typedef void* HDC;
typedef void* HFONT;
typedef void* HBITMAP;
typedef void* HRGN;
typedef void* HHOOK;
typedef void* HCURSOR;

// All bits set, so a test for null does not catch it.
#define INVALID_HANDLE_VALUE ((HANDLE)(LONG_PTR)-1)

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
// All 16 bits set: it is -1 and does not equal TRUE.
#define VARIANT_TRUE ((VARIANT_BOOL)-1)
#define VARIANT_FALSE ((VARIANT_BOOL)0)

#define MAX_PATH 260
#define INFINITE 0xFFFFFFFFu

// Only the sign bit decides, so S_FALSE (1) counts as success too.
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)
// Severity 1, facility 7 and code 5 give 0x80070005, which is E_ACCESSDENIED.
#define MAKE_HRESULT(sev, fac, code) \
  ((HRESULT)(((uint32_t)(sev) << 31) | ((uint32_t)(fac) << 16) | ((uint32_t)(code))))
#define HRESULT_CODE(hr) ((hr) & 0xFFFF)
#define FACILITY_WIN32 7
// Zero and negative values pass through unchanged, so an HRESULT may be given again; 2 becomes
// 0x80070002. The argument is evaluated twice, so it must have no side effects.
#define HRESULT_FROM_WIN32(x) \
  ((HRESULT)(x) <= 0 ? ((HRESULT)(x)) : ((HRESULT)(((x) & 0x0000FFFF) | (FACILITY_WIN32 << 16) | 0x80000000)))

#define LOWORD(l) ((WORD)(((DWORD_PTR)(l)) & 0xffff))
#define HIWORD(l) ((WORD)((((DWORD_PTR)(l)) >> 16) & 0xffff))
// The low word comes first: MAKELONG(0x34, 0x12) is 0x00120034, and LOWORD and HIWORD take it
// apart again.
#define MAKELONG(a, b) ((LONG)(((WORD)(((DWORD_PTR)(a)) & 0xffff)) | ((DWORD)((WORD)(((DWORD_PTR)(b)) & 0xffff))) << 16))

#define S_OK ((HRESULT)0)
#define S_FALSE ((HRESULT)1)
// The cast turns the unsigned literal into a negative 32-bit value, which FAILED relies on.
#define E_NOTIMPL ((HRESULT)0x80004001)
#define E_NOINTERFACE ((HRESULT)0x80004002)
#define E_POINTER ((HRESULT)0x80004003)
#define E_ABORT ((HRESULT)0x80004004)
#define E_FAIL ((HRESULT)0x80004005)
#define E_UNEXPECTED ((HRESULT)0x8000FFFF)
// Codes of the form 0x8007xxxx carry a Win32 error in the low word: 5 here is ERROR_ACCESS_DENIED,
// and 0x57 in E_INVALIDARG is 87, ERROR_INVALID_PARAMETER.
#define E_ACCESSDENIED ((HRESULT)0x80070005)
#define E_HANDLE ((HRESULT)0x80070006)
#define E_OUTOFMEMORY ((HRESULT)0x8007000E)
#define E_INVALIDARG ((HRESULT)0x80070057)
#define STG_E_INVALIDPARAMETER ((HRESULT)0x80030057)
#define CLASS_E_NOAGGREGATION ((HRESULT)0x80040110)
#define CLASS_E_CLASSNOTAVAILABLE ((HRESULT)0x80040111)
#define REGDB_E_CLASSNOTREG ((HRESULT)0x80040154)
#define DISP_E_UNKNOWNNAME ((HRESULT)0x80020006)
#define DISP_E_TYPEMISMATCH ((HRESULT)0x80020005)
#define DISP_E_BADVARTYPE ((HRESULT)0x80020008)
#define DISP_E_OVERFLOW ((HRESULT)0x8002000A)
#define DISP_E_MEMBERNOTFOUND ((HRESULT)0x80020003)
#define RPC_E_WRONG_THREAD ((HRESULT)0x8001010E)

// These are plain error numbers, not HRESULTs. None is negative, so SUCCEEDED would accept every
// one; convert with HRESULT_FROM_WIN32 first.
#define ERROR_SUCCESS 0L
#define NO_ERROR 0L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_PATH_NOT_FOUND 3L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_INVALID_DATA 13L
#define ERROR_NO_MORE_FILES 18L
#define ERROR_SHARING_VIOLATION 32L
#define ERROR_FILE_EXISTS 80L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_RESOURCE_NAME_NOT_FOUND 1814L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_MOD_NOT_FOUND 126L
#define ERROR_PROC_NOT_FOUND 127L
#define ERROR_DIR_NOT_EMPTY 145L
#define ERROR_ALREADY_EXISTS 183L
#define ERROR_MORE_DATA 234L
#define ERROR_NO_MORE_ITEMS 259L
#define ERROR_TIMEOUT 1460L
#define ERROR_CANCELLED 1223L
#define ERROR_BAD_FORMAT 11L

struct POINT { LONG x; LONG y; };
struct SIZE { LONG cx; LONG cy; };
struct RECT { LONG left; LONG top; LONG right; LONG bottom; };
typedef RECT* LPRECT;
typedef const RECT* LPCRECT;
typedef POINT* LPPOINT;

// Two 32-bit halves need only four-byte alignment, so join them through ULARGE_INTEGER rather than
// by casting the pointer to a 64-bit one.
struct FILETIME { DWORD dwLowDateTime; DWORD dwHighDateTime; };
union LARGE_INTEGER { struct { DWORD LowPart; LONG HighPart; } u; LONGLONG QuadPart; };
union ULARGE_INTEGER { struct { DWORD LowPart; DWORD HighPart; } u; ULONGLONG QuadPart; };

#define STDMETHODCALLTYPE
#define STDMETHODIMP HRESULT STDMETHODCALLTYPE
#define STDMETHODIMP_(t) t STDMETHODCALLTYPE
// The parameter list follows the macro: STDMETHOD(Foo)(int) PURE declares virtual HRESULT Foo(int)
// = 0.
#define STDMETHOD(m) virtual HRESULT STDMETHODCALLTYPE m
#define STDMETHOD_(t, m) virtual t STDMETHODCALLTYPE m
#define PURE = 0
#define WINAPI
#define CALLBACK
#define APIENTRY
#define __stdcall
#define __cdecl
// Takes a true array only; a pointer would compile and give a wrong count.
#define _countof(a) (sizeof(a) / sizeof((a)[0]))
