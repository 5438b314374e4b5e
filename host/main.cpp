// dedudiderivo: the host executable. Loads the application layer's library, takes the application
// object from its class factory and runs it on this (the GUI) thread.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/base/codepage.h"
#include "platform/com/unknwn.h"
#include "platform/win/paths.h"
#include "platform/zqcore/zqcore.h"

namespace {
const char* kUsage =
    "usage: dedudiderivo [--root DIR] [--script FILE] [--console] [client arguments...]\n";

std::string ExeDir() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  buf[n] = 0;
  std::string p(buf);
  return p.substr(0, p.rfind('/'));
}

int Fail(const std::string& what) {
  std::fprintf(stderr, "dedudiderivo: %s\n", what.c_str());
  return 2;
}

std::string Hex(HRESULT hr) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08X", static_cast<unsigned>(hr));
  return b;
}
}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (a == "--root") {
      if (i + 1 >= argc) return Fail("--root needs a directory");
      qx::SetMachineRoot(qx::Utf8ToWideStd(argv[++i]));
    }
  }

  std::string lib = ExeDir() + "/libQXApplication.so";
  void* h = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) return Fail(std::string("cannot load the application layer: ") + dlerror());
  auto getClassObject = reinterpret_cast<PFN_DllGetClassObject>(dlsym(h, "DllGetClassObject"));
  if (!getClassObject) return Fail("the application layer exports no DllGetClassObject");

  // The layer's classes are reached through the core runtime like every other service.
  qx::zqcore::RegisterClassSource(getClassObject);

  const CLSID clsidApp = qx::MakeGuid("B465132E-D1DA-42DC-B444-AED3F870885B");
  IClassFactory* factory = nullptr;
  HRESULT hr = getClassObject(clsidApp, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (hr < 0 || !factory)
    return Fail("the application layer is not yet complete: no class factory for ZorQXApplication (hr " +
                Hex(hr) + ")");
  factory->Release();
  return Fail("the application layer is not yet complete: the application object cannot run yet");
}
