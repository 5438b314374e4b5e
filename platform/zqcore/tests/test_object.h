// A small counted COM object for the object-table tests, and the table calls they make.
#pragma once
#include <gtest/gtest.h>

#include <atomic>

#include "platform/com/unknwn.h"
#include "platform/zqcore/zqcore.h"

struct ITestThing : IUnknown {
  virtual int Id() = 0;
};
QX_DEFINE_IID(ITestThing, "6A0D5E44-2B7C-4F51-9E0A-3C1D2B4E5F60");

struct IOtherThing : IUnknown {};
QX_DEFINE_IID(IOtherThing, "6A0D5E44-2B7C-4F51-9E0A-3C1D2B4E5F61");

inline std::atomic<int> g_liveThings{0};

class TestThing final : public ITestThing {
 public:
  explicit TestThing(int id) : id_(id) { ++g_liveThings; }
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == __uuidof(ITestThing)) {
      *ppv = static_cast<ITestThing*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  int Id() override { return id_; }

 private:
  ~TestThing() { --g_liveThings; }
  std::atomic<ULONG> refs_{0};
  int id_;
};

// Makes a new TestThing and answers it as the asked interface.
inline HRESULT MakeThing(int id, REFIID iid, void** ppv) {
  TestThing* t = new TestThing(id);
  t->AddRef();
  HRESULT hr = t->QueryInterface(iid, ppv);
  t->Release();
  return hr;
}

// The root object never goes away: no reference to give back.
inline IZqCore* Core() {
  IZqCore* core = nullptr;
  EXPECT_EQ(GetZqCore(&core), S_OK);
  return core;
}

// The shared instance of the class as ITestThing (AddRef'd), with the result in *hrOut.
inline ITestThing* Get(REFCLSID clsid, const wchar_t* name, HRESULT* hrOut = nullptr) {
  ITestThing* p = nullptr;
  HRESULT hr = Core()->GetInstance(clsid, name, __uuidof(ITestThing), reinterpret_cast<void**>(&p));
  if (hrOut) *hrOut = hr;
  return p;
}
