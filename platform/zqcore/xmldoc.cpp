// The core's XML document object: a parameter tree that is loaded whole and saved whole.
#include "platform/zqcore/xmldoc.h"

#include <mutex>

#include "platform/com/comobject.h"
#include "platform/zqcore/zqcore.h"

namespace {

// Holds one parameter tree that Load replaces whole and Save writes out. Load fills a fresh tree
// first and swaps it in only once reading has succeeded, so a failed read leaves the held tree
// alone. Save takes its own counted pointer through Tree(), so the mutex covers just the pointer,
// not the file work.
class XmlDocument final : public qx::com::ComObject<IXmlDocument> {
 public:
  HRESULT Load(LPCWSTR path, LONG reserved, IXmlElement** root) override {
    if (root) *root = nullptr;
    IXParamPtr tree;
    HRESULT hr = qx::zqcore::NewXParam(&tree);
    if (FAILED(hr)) return hr;
    hr = tree->LoadFromFile(path);
    if (FAILED(hr)) return hr;
    {
      std::lock_guard<std::mutex> l(m_);
      tree_ = tree;
    }
    // Asks the local tree, not tree_, so root matches this load even when another thread has
    // swapped since.
    return root ? tree->QueryInterface(IID_IXmlElement, reinterpret_cast<void**>(root)) : S_OK;
  }
  HRESULT Save(LPCWSTR path, LPCWSTR indent, LPCWSTR lineBreak, LPCWSTR encoding) override {
    IXParamPtr tree = Tree();
    if (!tree) return E_UNEXPECTED;
    return tree->SaveToFile(path, indent, lineBreak, encoding);
  }

 private:
  ~XmlDocument() = default;
  IXParamPtr Tree() {
    std::lock_guard<std::mutex> l(m_);
    return tree_;
  }

  std::mutex m_;
  IXParamPtr tree_;
};

[[maybe_unused]] const bool kRegistered = [] {
  qx::zqcore::SetXmlDocumentFactory([](IXmlDocument** d) { return qx::zqcore::NewXmlDocument(d); });
  return true;
}();

}  // namespace

namespace qx::zqcore {

HRESULT NewXmlDocument(IXmlDocument** doc) {
  if (!doc) return E_POINTER;
  *doc = new XmlDocument;
  return S_OK;
}

}  // namespace qx::zqcore
