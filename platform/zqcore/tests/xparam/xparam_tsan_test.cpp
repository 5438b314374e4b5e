// Trees handed between threads: keyed values from several threads at once, whole-tree reads
// under the tree's lock while another thread rewrites the tree, element views of one document.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/zqcore/tests/xparam/xparam_test_util.h"
#include "platform/zqcore/xmldoc.h"

using namespace xptest;

namespace {

// Four threads each write their own key, k0 to k3, while every thread also reads k0, so that one
// value has a writer and several readers at once. No thread calls Lock, so the test leans on the
// keyed calls being able to run together. The lambda copies the smart pointer, which gives each
// thread its own reference to the tree.
TEST(XParamThreads, KeyedValuesFromManyThreads) {
  IXParamPtr t = NewTree();
  std::vector<std::thread> threads;
  for (int k = 0; k < 4; ++k) {
    threads.emplace_back([t, k] {
      wchar_t name[8] = {L'k', static_cast<wchar_t>(L'0' + k), 0};
      for (int i = 0; i < 2000; ++i) {
        t->SetIntByName(name, i);
        INT v = -1;
        t->GetIntByName(L"k0", &v);
        _bstr_t s;
        t->GetStringByName(name, s.GetAddress());
      }
    });
  }
  for (auto& th : threads) th.join();
  // Each loop writes 0 to 1999 in order under a key no other thread writes, so the last value must
  // be 1999.
  for (int k = 0; k < 4; ++k) {
    wchar_t name[8] = {L'k', static_cast<wchar_t>(L'0' + k), 0};
    INT v = 0;
    EXPECT_EQ(S_OK, t->GetIntByName(name, &v));
    EXPECT_EQ(1999, v);
  }
}

// A reader that holds the lock sees either the whole old record or the whole new one.
TEST(XParamThreads, LockedReadsSeeWholeRecords) {
  IXParamPtr t = NewTree();
  // The new record is built apart from the tree and swapped in by SetRoot, all under one lock.
  auto write = [&](int n) {
    t->Lock();
    IXParamNodePtr root;
    t->GetRoot(&root);
    IXParamNodePtr fresh;
    root->CreateNode(&fresh);
    for (const wchar_t* f : {L"a", L"b", L"c"}) {
      IXParamNodePtr c;
      fresh->CreateNode(&c);
      c->SetName(f, -1);
      c->SetInt(n);
      fresh->AppendChild(c);
    }
    t->SetRoot(fresh);
    t->Unlock();
  };
  // The first record must exist before the reader starts, because a missing child counts as a torn
  // read.
  write(0);
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!stop) {
      t->Lock();
      IXParamNodePtr root;
      t->GetRoot(&root);
      INT first = -1, v = -1;
      bool ok = true;
      for (const wchar_t* f : {L"a", L"b", L"c"}) {
        IXParamNodePtr c;
        if (!root->FindChildByName(&c, f, -1, 0) || !c->GetInt(&v)) ok = false;
        // -1 marks "not read yet"; it cannot clash with a record, whose values run from 0 to 499.
        if (first == -1) first = v;
        if (v != first) ok = false;
      }
      // Released by hand because the smart pointer would otherwise let go at the end of the loop
      // body, after Unlock.
      root.Release();
      t->Unlock();
      if (!ok) ++torn;
    }
  });
  for (int n = 1; n < 500; ++n) write(n);
  stop = true;
  reader.join();
  EXPECT_EQ(0, torn.load());
}

TEST(XParamThreads, ElementViewsOfOneDocument) {
  IXParamPtr t = LoadBytes("<r><a x=\"1\"/><b x=\"2\"/></r>");
  IXmlElementPtr root(t);
  ASSERT_TRUE(root);
  std::vector<std::thread> threads;
  for (int k = 0; k < 4; ++k) {
    // Odd k picks a and even k picks b, so two threads write the same attribute while all four
    // walk the same root.
    threads.emplace_back([root, k] {
      for (int i = 0; i < 500; ++i) {
        IXmlElementPtr child;
        root->GetChild(k % 2 ? L"a" : L"b", 0, &child);
        if (child) child->SetAttribute(L"x", L"3");
        LONG n = 0;
        root->GetChildCount(&n);
        BSTR v = nullptr;
        if (child && child->GetAttribute(L"x", &v)) SysFreeString(v);
      }
    });
  }
  for (auto& th : threads) th.join();
}

}  // namespace
