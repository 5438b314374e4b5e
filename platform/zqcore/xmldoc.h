// The core's XML document object: loads an XML file into a parameter tree and saves it back in
// the tree's file form (xparam.h). Elements answer IXParam too: a tree whose root is the element
// and whose keyed values are its attributes, sharing the document's lock. Every tree answers
// IXmlElement for its root element.
#pragma once
#include "platform/zqcore/xparam.h"

// One element of a loaded XML document (or of any tree). It answers IXParam as well: a tree whose
// root is this element and whose keyed values are its attributes, sharing the document's lock.
struct IXmlElement : IUnknown {
  virtual HRESULT GetName(BSTR* name) = 0;
  // True when the attribute exists; value (may be null) receives its text as a new BSTR.
  virtual bool GetAttribute(LPCWSTR name, BSTR* value) = 0;
  virtual HRESULT SetAttribute(LPCWSTR name, LPCWSTR value) = 0;
  // The index-th (from 0) child element of that name; an empty or null name counts every child.
  // S_FALSE with a null element when there is none.
  virtual HRESULT GetChild(LPCWSTR name, LONG index, IXmlElement** child) = 0;
  virtual HRESULT GetChildCount(LONG* count) = 0;
};
QX_DEFINE_IID(IXmlElement, "24F26882-16D8-427B-AFE9-555BEC4DDFC5");
#define IID_IXmlElement __uuidof(IXmlElement)
_COM_SMARTPTR_TYPEDEF(IXmlElement, __uuidof(IXmlElement));

struct IXmlDocument : IUnknown {
  // reserved: -1 at every site. Errors as IXParam::LoadFromFile; on failure the document keeps
  // what it held.
  virtual HRESULT Load(LPCWSTR path, LONG reserved, IXmlElement** root) = 0;
  // As IXParam::SaveToFile. E_UNEXPECTED when nothing was loaded.
  virtual HRESULT Save(LPCWSTR path, LPCWSTR indent, LPCWSTR lineBreak, LPCWSTR encoding) = 0;
};
QX_DEFINE_IID(IXmlDocument, "D783D517-7CAE-4F9C-A8D4-5EBCC9ED26A8");
#define IID_IXmlDocument __uuidof(IXmlDocument)
_COM_SMARTPTR_TYPEDEF(IXmlDocument, __uuidof(IXmlDocument));

namespace qx::zqcore {

// The core's own maker (what CreateXmlDocument answers).
HRESULT NewXmlDocument(IXmlDocument** doc);

}  // namespace qx::zqcore
