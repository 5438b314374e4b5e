// Reference counts, shared strings, factories and connection points used from several threads.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/base/codepage.h"
#include "platform/com/tests/test_objects.h"

namespace {
// Runs the same work on eight threads at once and checks, after they have joined, that counts are
// exact and no object is left. The main thread keeps a smart pointer to the shared object while
// the workers use it, mostly through a raw pointer, so that object cannot vanish under them. The
// counters are globals shared by the tests, which is why a test resets those it reads before it
// starts.
constexpr int kThreads = 8;
constexpr int kRounds = 2000;

// Passes each thread its index from 0 to 7. The threads refer to f by reference, so all must be
// joined before this function returns.
template <class F>
void RunThreads(F f) {
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back([&f, t] { f(t); });
  for (auto& th : threads) th.join();
}

BEGIN_OBJECT_MAP(kMap)
  OBJECT_ENTRY(CLSID_Counted, CCounted)
END_OBJECT_MAP()

std::atomic<int> g_created{0};
// Atomic because the hooks run on whichever thread creates or releases an object.
std::atomic<int> g_destroyed{0};
void OnCreated() { ++g_created; }
void OnDestroyed() { ++g_destroyed; }

TEST(ComThreads, SharedObjectCountsStayExact) {
  g_live = 0;
  IFooPtr shared;
  ASSERT_EQ(qx::com::CreateObject<CCounted>(&shared), S_OK);
  IFoo* raw = shared;
  RunThreads([raw](int) {
    for (int i = 0; i < kRounds; ++i) {
      IFooPtr copy(raw);
      IBarPtr bar(copy);  // QueryInterface takes its reference concurrently too
      CComPtr<IFoo> atl = raw;
      IFooPtr again = bar;
      // An ASSERT inside the lambda ends just that thread's work; the other threads carry on.
      ASSERT_EQ(again->Foo(), 1);
    }
  });
  EXPECT_EQ(RefCount(shared), 1u);
  shared = nullptr;
  EXPECT_EQ(g_live, 0);
}

TEST(ComThreads, LastReleaseOnAnyThreadDestroysOnce) {
  g_live = 0;
  g_finalReleases = 0;
  for (int round = 0; round < 50; ++round) {
    IFooPtr shared;
    ASSERT_EQ(qx::com::CreateObject<CCounted>(&shared), S_OK);
    // Eight references, one per thread. Once shared is dropped, whichever thread clears its
    // element last destroys the object. Each thread writes only its own element, so the vector
    // needs no lock.
    std::vector<IFooPtr> holders(kThreads, shared);
    shared = nullptr;
    RunThreads([&holders](int t) { holders[t] = nullptr; });
    EXPECT_EQ(g_live, 0);
  }
  // One final release per round: a double destruction would push the total over 50, a leak would
  // leave it short.
  EXPECT_EQ(g_finalReleases, 50);
}

TEST(ComThreads, SharedBstrReadsAndCopiesAcrossThreads) {
  UINT saved = qx::GetAnsiCodePage();
  qx::SetAnsiCodePage(936);
  _bstr_t text(L"\u4E2D\u6587 text");
  RunThreads([&text](int /*t*/) {
    for (int i = 0; i < kRounds / 10; ++i) {
      _bstr_t copy = text;
      auto narrow = static_cast<const char*>(copy);  // the narrow form is made once, whichever thread is first
      ASSERT_STREQ(narrow, "\xD6\xD0\xCE\xC4 text");
      // Appending unshares the copy, so text must still read the same while other threads do
      // likewise.
      copy += L"!";
      ASSERT_TRUE(text == L"\u4E2D\u6587 text");
    }
  });
  qx::SetAnsiCodePage(saved);
}

TEST(ComThreads, FactoryCreatesFromManyThreadsAndCountsEachObject) {
  g_live = 0;
  g_created = 0;
  g_destroyed = 0;
  qx::com::ModuleCountHooks hooks;
  hooks.objectCreated = &OnCreated;
  hooks.objectDestroyed = &OnDestroyed;
  ASSERT_TRUE(qx::com::SetModuleCountHooks(hooks));
  IClassFactoryPtr factory;
  ASSERT_EQ(qx::com::GetClassObject(kMap, CLSID_Counted, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  IClassFactory* f = factory;
  RunThreads([f](int) {
    for (int i = 0; i < kRounds / 10; ++i) {
      IFooPtr made;
      ASSERT_EQ(f->CreateInstance(nullptr, __uuidof(IFoo), reinterpret_cast<void**>(&made)), S_OK);
      f->LockServer(TRUE);
      f->LockServer(FALSE);
    }
  });
  // The threads have been joined and their objects released by now, so both hook counters are
  // final: 8 threads times 200 rounds gives 1600.
  qx::com::ClearModuleCountHooks(hooks);
  EXPECT_EQ(g_created, kThreads * (kRounds / 10));
  EXPECT_EQ(g_destroyed, g_created.load());
  EXPECT_EQ(g_live, 0);
}

TEST(ComThreads, ConnectionPointAdviseAndUnadviseConcurrently) {
  g_live = 0;
  IFooPtr source;
  ASSERT_EQ(qx::com::CreateObject<CSource>(&source), S_OK);
  IConnectionPointContainerPtr container(source);
  IConnectionPointPtr point;
  ASSERT_EQ(container->FindConnectionPoint(__uuidof(IEvents), &point), S_OK);
  IUnknownPtr sink;
  ASSERT_EQ(qx::com::CreateObject<CSink>(&sink), S_OK);
  IConnectionPoint* cp = point;
  IUnknown* s = sink;
  RunThreads([cp, s](int) {
    for (int i = 0; i < kRounds / 10; ++i) {
      // The sink is shared but the cookie is not, so a thread removes exactly the connection it
      // made.
      DWORD cookie = 0;
      ASSERT_EQ(cp->Advise(s, &cookie), S_OK);
      ASSERT_EQ(cp->Unadvise(cookie), S_OK);
    }
  });
  // The connections have returned their references and just the test's own is left.
  EXPECT_EQ(RefCount(sink), 1u);
  point = nullptr;
  container = nullptr;
  source = nullptr;
  sink = nullptr;
  EXPECT_EQ(g_live, 0);
}
}  // namespace
