// Usage tracking: the client (IUacClient) and its event source (IUacEventSource). Nothing goes to a
// network: every call is recorded, in memory for tests and as one JSON line in
// <machine root>/AppData/DedUdiderivo/uac/uac_events.log.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/com/oleauto.h"
#include "platform/com/unknwn.h"

// Parameter trees travel as IUnknown (an IXParam whose values are "item" children).
struct IUacClient : IUnknown {
  virtual HRESULT Init(LPCOLESTR serverUrl) = 0;
  virtual HRESULT Uninit() = 0;
  virtual HRESULT TrackEvent(LONG kind, LPCOLESTR name, LONG value1, LONG value2, IUnknown* params, LONG value3) = 0;
  virtual HRESULT TrackUsabilityRecord(LONG kind, LPCOLESTR name, IUnknown* params) = 0;
  virtual HRESULT TrackListEvent(LONG kind, LPCOLESTR name, IUnknown* list) = 0;
  virtual HRESULT TrackValueEvent(LONG kind, LPCOLESTR text, LONG value) = 0;
};
QX_DEFINE_IID(IUacClient, "0404CA83-CECA-4339-9E06-EFE9B7F125B9");

struct IUacEventSource : IUnknown {
  virtual HRESULT Start() = 0;
  virtual HRESULT Stop() = 0;
};
QX_DEFINE_IID(IUacEventSource, "EEA89A7B-1BE8-455C-8E60-A9AA185EA877");

struct UacClient;
QX_DEFINE_IID(UacClient, "6460B20F-808D-4DAC-8CD9-E2EA0588415B");
#define CLSID_UacClient __uuidof(UacClient)
struct UacEventSource;
QX_DEFINE_IID(UacEventSource, "63F19712-B422-43B3-A9FB-D779A27D4D11");
#define CLSID_UacEventSource __uuidof(UacEventSource)

namespace qx::services {

struct UacRecord {
  std::string op;       // the operation: "Init", "Uninit", "TrackEvent", ..., "Start", "Stop"
  LONG kind = 0;        // event kind (0 for Init/Uninit/Start/Stop)
  std::wstring name;    // event name or text; the server address for Init
  std::vector<LONG> values;        // the numbers in call order
  std::shared_ptr<IUnknown> tree;  // the parameter tree as passed (held), or null
  std::wstring treeText;           // the tree as the formatter wrote it (empty without one)
};

std::vector<UacRecord> GetUacRecords();
void ClearUacRecords();
// The log file (native path), for the machine root in force now.
std::string UacLogPath();
// Whoever knows the parameter-tree interface can have trees written into the log.
void SetUacTreeFormatter(std::function<std::wstring(IUnknown* tree)> formatter);

}  // namespace qx::services
