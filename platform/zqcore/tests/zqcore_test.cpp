/*
 * Exercises the core's table of shared COM objects, keyed by class id and name, and then the
 * pluggable services and the core root. A typical test registers a factory for a class id, asks
 * for objects through Get or Core(), and checks the identity, the HRESULT and the number of live
 * objects. Registrations, instances and service providers outlast a single test, so the
 * ObjectTable fixture resets the table before and after each of its tests, and the other tests put
 * back what they replace.
 */
#include "platform/zqcore/zqcore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <new>
#include <stdexcept>

#include "platform/com/comerror.h"

#include "platform/zqcore/tests/test_object.h"

using namespace qx::zqcore;

namespace {

// The ids are told apart by their last digits. kClsUnknown is never registered, and kClsSourced is
// reachable only through the class source, so neither needs unregistering in TearDown.
const CLSID kClsA = qx::MakeGuid("11111111-0000-0000-0000-00000000000A");
const CLSID kClsB = qx::MakeGuid("11111111-0000-0000-0000-00000000000B");
const CLSID kClsSourced = qx::MakeGuid("11111111-0000-0000-0000-00000000000C");
const CLSID kClsUnknown = qx::MakeGuid("11111111-0000-0000-0000-0000000000FF");

// The flag starts as VARIANT_TRUE, so a false result proves that HasInstance wrote its answer and
// did not just leave the value alone.
bool Has(REFCLSID clsid, const wchar_t* name) {
  VARIANT_BOOL b = VARIANT_TRUE;
  EXPECT_EQ(Core()->HasInstance(clsid, name, &b), S_OK);
  return b == VARIANT_TRUE;
}

// Gives each test an empty table and a count of factory runs. Leaks are measured as a difference
// from the live count at the start, so objects that exist outside the table do not disturb the
// check.
class ObjectTable : public ::testing::Test {
 protected:
  void SetUp() override {
    // The reset comes before the baseline is taken; otherwise instances left from earlier would be
    // counted in it and their later release would look like an over-release.
    ResetForTesting();
    calls_ = 0;
    baseLive_ = g_liveThings.load();
  }
  // Test factories capture the fixture or locals of the test body, so they are unregistered before
  // those go away. Unregistering an id that has no factory just gives S_FALSE. The live count can
  // be compared only after the reset, when the table has given up its own references.
  void TearDown() override {
    UnregisterClass(kClsA);
    UnregisterClass(kClsB);
    ResetForTesting();
    EXPECT_EQ(g_liveThings.load(), baseLive_) << "the table leaked or over-released an object";
  }
  // Makes a factory whose objects carry the given id, so a test can tell which registration built
  // an object. All factories of one test add to the same calls_, and they hold a pointer to the
  // fixture, so they must not outlive it.
  FactoryFn Counting(int id) {
    return [this, id](REFIID iid, void** ppv) {
      ++calls_;
      return MakeThing(id, iid, ppv);
    };
  }
  std::atomic<int> calls_{0};
  int baseLive_ = 0;
};

TEST_F(ObjectTable, OneInstancePerClassAndName) {
  RegisterClass(kClsA, Counting(1));
  ITestThing* a1 = Get(kClsA, L"");
  ITestThing* a2 = Get(kClsA, nullptr);  // a null name is the default instance
  ITestThing* named = Get(kClsA, L"second");
  ITestThing* named2 = Get(kClsA, L"second");
  ITestThing* other = Get(kClsA, L"Second");  // names are case-sensitive
  ASSERT_TRUE(a1 && a2 && named && named2 && other);
  EXPECT_EQ(a1, a2);
  EXPECT_EQ(named, named2);
  EXPECT_NE(a1, named);
  EXPECT_NE(named, other);
  // Five requests use three distinct keys: the default name (given once as empty and once as
  // null), "second" and "Second". The factory therefore runs three times.
  EXPECT_EQ(calls_, 3);
  // Each Get hands out a reference of its own, so a shared object is released once per request,
  // even where two pointers are equal.
  for (ITestThing* p : {a1, a2, named, named2, other}) p->Release();
}

TEST_F(ObjectTable, UnregisteredClassAndBadArguments) {
  HRESULT hr = S_OK;
  EXPECT_EQ(Get(kClsUnknown, L"", &hr), nullptr);
  EXPECT_EQ(hr, REGDB_E_CLASSNOTREG);
  // Out pointers are seeded with a non-null value here and in later tests, so finding null
  // afterwards proves that the failing call cleared them.
  void* p = reinterpret_cast<void*>(1);
  EXPECT_EQ(Core()->CreateInstance(kClsUnknown, nullptr, IID_IUnknown, &p), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(p, nullptr);
  // kClsA has no factory in this test, so E_POINTER also shows that the null out pointer is
  // reported ahead of the missing class.
  EXPECT_EQ(Core()->GetInstance(kClsA, L"", IID_IUnknown, nullptr), E_POINTER);
  EXPECT_EQ(Core()->HasInstance(kClsA, L"", nullptr), E_POINTER);
  EXPECT_FALSE(Has(kClsUnknown, L""));
}

TEST_F(ObjectTable, HasInstanceNeverCreates) {
  RegisterClass(kClsA, Counting(1));
  EXPECT_FALSE(Has(kClsA, L""));
  EXPECT_FALSE(Has(kClsA, L""));
  EXPECT_EQ(calls_, 0);
  ITestThing* p = Get(kClsA, L"");
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(Has(kClsA, L""));
  EXPECT_TRUE(Has(kClsA, nullptr));
  EXPECT_FALSE(Has(kClsA, L"x"));
  p->Release();
}

TEST_F(ObjectTable, RemoveInstanceDropsTheTableReference) {
  RegisterClass(kClsA, Counting(1));
  ITestThing* first = Get(kClsA, L"");
  ASSERT_NE(first, nullptr);
  // At this point the table and the caller both hold the first object. Removal takes only the
  // table's reference, so the count stays the same. The second object then raises it by one, and
  // releasing the first brings it back to this value.
  const int live = g_liveThings.load();
  EXPECT_EQ(Core()->RemoveInstance(kClsA, L""), S_OK);
  EXPECT_FALSE(Has(kClsA, L""));
  EXPECT_EQ(g_liveThings.load(), live) << "the caller's reference keeps the object alive";
  ITestThing* second = Get(kClsA, L"");
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  EXPECT_EQ(calls_, 2);
  first->Release();
  EXPECT_EQ(g_liveThings.load(), live) << "the removed object died with its last reference";
  EXPECT_EQ(Core()->RemoveInstance(kClsA, L"absent"), S_FALSE);
  second->Release();
}

// The policy belongs to the registration of one class: A is built on each of its two requests and
// B once for both, which makes three factory runs.
TEST_F(ObjectTable, NewInstanceEveryRequestPolicy) {
  RegisterClass(kClsA, Counting(1), kNewInstanceEveryRequest);
  RegisterClass(kClsB, Counting(2));
  ITestThing* a1 = Get(kClsA, L"");
  ITestThing* a2 = Get(kClsA, L"");
  ITestThing* b1 = Get(kClsB, L"");
  ITestThing* b2 = Get(kClsB, L"");
  ASSERT_TRUE(a1 && a2 && b1 && b2);
  EXPECT_NE(a1, a2);
  EXPECT_EQ(b1, b2);
  EXPECT_FALSE(Has(kClsA, L"")) << "an always-new class keeps nothing in the table";
  EXPECT_EQ(calls_, 3);
  const int live = g_liveThings.load();
  // The caller's reference is the only one to an always-new object, so a single Release destroys
  // it and the count drops at once.
  a1->Release();
  EXPECT_EQ(g_liveThings.load(), live - 1);
  for (ITestThing* p : {a2, b1, b2}) p->Release();
}

TEST_F(ObjectTable, CreateInstanceAlwaysNew) {
  RegisterClass(kClsA, Counting(1));
  ITestThing* shared = Get(kClsA, L"");
  ITestThing *c1 = nullptr, *c2 = nullptr;
  EXPECT_EQ(Core()->CreateInstance(kClsA, nullptr, __uuidof(ITestThing), reinterpret_cast<void**>(&c1)), S_OK);
  EXPECT_EQ(Core()->CreateInstance(kClsA, nullptr, __uuidof(ITestThing), reinterpret_cast<void**>(&c2)), S_OK);
  ASSERT_TRUE(shared && c1 && c2);
  EXPECT_NE(c1, c2);
  EXPECT_NE(c1, shared);
  // A plain factory function cannot aggregate.
  void* agg = nullptr;
  // The shared object serves as the outer here. A factory function has no parameter for an outer
  // object, so the core has to refuse the request and cannot pass it on.
  EXPECT_EQ(Core()->CreateInstance(kClsA, shared, IID_IUnknown, &agg), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(agg, nullptr);
  for (ITestThing* p : {shared, c1, c2}) p->Release();
}

TEST_F(ObjectTable, FactoryReplacementAndRestore) {
  RegisterClass(kClsA, Counting(1));
  {
    // The override swaps only the factory and puts the former one back when the scope ends;
    // instances are a separate matter.
    ScopedClassOverride over(kClsA, Counting(7));
    ITestThing* p = Get(kClsA, L"");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->Id(), 7);
    // This releases the caller's reference only. The object with id 7 would stay in the table
    // under the default name and be returned after the scope, hiding the restored factory, so the
    // reset has to follow.
    p->Release();
    ResetForTesting();
  }
  ITestThing* p = Get(kClsA, L"");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->Id(), 1) << "the override put the original factory back";
  p->Release();
  {
    // Overriding an id that had no registration leaves none behind.
    ScopedClassOverride over(kClsB, Counting(9));
  }
  HRESULT hr = S_OK;
  EXPECT_EQ(Get(kClsB, L"", &hr), nullptr);
  EXPECT_EQ(hr, REGDB_E_CLASSNOTREG);
}

TEST_F(ObjectTable, RegisterReplacesButKeepsExistingInstances) {
  RegisterClass(kClsA, Counting(1));
  ITestThing* before = Get(kClsA, L"");
  // A new registration affects only names that have not been built yet. The default name keeps the
  // object from the first factory, while "fresh" is built by the second and reports id 2.
  RegisterClass(kClsA, Counting(2));
  ITestThing* same = Get(kClsA, L"");
  ITestThing* fresh = Get(kClsA, L"fresh");
  ASSERT_TRUE(before && same && fresh);
  EXPECT_EQ(before, same);
  EXPECT_EQ(fresh->Id(), 2);
  for (ITestThing* p : {before, same, fresh}) p->Release();
  EXPECT_EQ(UnregisterClass(kClsA), S_OK);
  EXPECT_EQ(UnregisterClass(kClsA), S_FALSE);
  EXPECT_EQ(RegisterClass(kClsA, FactoryFn()), E_INVALIDARG);
  // The cast picks the class factory overload, since a bare nullptr does not say which kind of
  // registration is meant.
  EXPECT_EQ(RegisterClass(kClsA, static_cast<IClassFactory*>(nullptr)), E_INVALIDARG);
}

TEST_F(ObjectTable, FailingFactoryLeavesNoEntry) {
  int attempts = 0;
  // Plays three outcomes in turn: an error code, success with no object, and a real object. The
  // third run can happen only if neither failure left an entry that blocks or answers later
  // requests.
  RegisterClass(kClsA, [&](REFIID, void** ppv) {
    ++attempts;
    if (attempts == 1) return E_OUTOFMEMORY;
    if (attempts == 2) return S_OK;  // success without an object is a fault of the factory
    return MakeThing(3, IID_IUnknown, ppv);
  });
  HRESULT hr = S_OK;
  EXPECT_EQ(Get(kClsA, L"", &hr), nullptr);
  EXPECT_EQ(hr, E_OUTOFMEMORY);
  EXPECT_FALSE(Has(kClsA, L""));
  EXPECT_EQ(Get(kClsA, L"", &hr), nullptr);
  // S_OK with no object is turned into E_UNEXPECTED, so a caller that sees success can rely on
  // having a pointer.
  EXPECT_EQ(hr, E_UNEXPECTED);
  ITestThing* p = Get(kClsA, L"", &hr);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(hr, S_OK);
  p->Release();
}

// A factory that throws is a failed creation like any other: the error comes back as its HRESULT,
// no entry is left behind and the next request builds again, through every way of creating.
TEST_F(ObjectTable, FactoryExceptionBecomesItsError) {
  struct Case {
    const char* what;
    std::function<void()> raise;
    HRESULT expected;
  };
  // An error code carried by a _com_error passes through unchanged. S_FALSE inside one becomes
  // E_FAIL, because a success code would tell the caller that an object exists. Types with no
  // HRESULT of their own also end as E_FAIL, apart from bad_alloc.
  const Case cases[] = {
      {"_com_error", [] { throw _com_error(E_ACCESSDENIED); }, E_ACCESSDENIED},
      {"_com_error with a success code", [] { throw _com_error(S_FALSE); }, E_FAIL},
      {"bad_alloc", [] { throw std::bad_alloc(); }, E_OUTOFMEMORY},
      {"std::exception", [] { throw std::runtime_error("no"); }, E_FAIL},
      {"anything else", [] { throw 42; }, E_FAIL},
  };
  for (const Case& c : cases) {
    // Both policies are run for every exception, giving ten rounds.
    for (DWORD flags : {DWORD(kClassDefault), DWORD(kNewInstanceEveryRequest)}) {
      SCOPED_TRACE(testing::Message() << c.what << ", flags " << flags);
      bool fail = true;
      // The flag is captured by reference, so one registration first throws and then succeeds,
      // with no second RegisterClass that could hide a stale failure.
      RegisterClass(kClsA, [&](REFIID iid, void** ppv) {
        if (fail) c.raise();
        return MakeThing(1, iid, ppv);
      }, flags);
      HRESULT hr = S_OK;
      EXPECT_EQ(Get(kClsA, L"", &hr), nullptr);
      EXPECT_EQ(hr, c.expected);
      EXPECT_FALSE(Has(kClsA, L""));
      IUnknown* unk = reinterpret_cast<IUnknown*>(1);
      EXPECT_EQ(Core()->CreateInstance(kClsA, nullptr, IID_IUnknown, reinterpret_cast<void**>(&unk)), c.expected);
      EXPECT_EQ(unk, nullptr);
      fail = false;
      ITestThing* p = Get(kClsA, L"", &hr);
      ASSERT_NE(p, nullptr) << "a later request tries again";
      EXPECT_EQ(hr, S_OK);
      p->Release();
      // Under the default policy the object just built stays in the table, and registering again
      // does not remove it. Without this reset the next round would get that object and its
      // throwing factory would never run.
      ResetForTesting();
    }
  }

  // The same from a class factory object.
  class ThrowingFactory final : public IClassFactory {
   public:
    HRESULT QueryInterface(REFIID, void** ppv) override { *ppv = this; return S_OK; }
    // The object lives on the stack, so the counts are fixed numbers and nothing is ever deleted.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT CreateInstance(IUnknown*, REFIID, void**) override { throw _com_error(E_HANDLE); }
    HRESULT LockServer(BOOL) override { return S_OK; }
  } throwing;
  RegisterClass(kClsB, &throwing);
  HRESULT hr = S_OK;
  EXPECT_EQ(Get(kClsB, L"", &hr), nullptr);
  EXPECT_EQ(hr, E_HANDLE);
  EXPECT_FALSE(Has(kClsB, L""));
  // Must happen before the factory leaves the stack; TearDown would be too late, as the registry
  // would still point to it.
  UnregisterClass(kClsB);
}

// A creation that removes its own entry (as a start-up failure inside the object might): the
// builder keeps its object, the table does not, and the next request builds a new one.
TEST_F(ObjectTable, RemoveInstanceDuringTheCreationDropsItWhenDone) {
  HRESULT removeHr = E_FAIL, secondRemoveHr = E_FAIL;
  int calls = 0;
  // Only the first build removes its own entry, before the object exists. The first removal marks
  // the unfinished entry and gives S_OK; the repeat finds the mark and gives S_FALSE.
  RegisterClass(kClsA, [&](REFIID iid, void** ppv) {
    ++calls;
    if (calls == 1) {
      removeHr = Core()->RemoveInstance(kClsA, L"");
      secondRemoveHr = Core()->RemoveInstance(kClsA, L"");
    }
    // The object's id is the number of the factory run, so id 2 below proves that a second build
    // took place.
    return MakeThing(calls, iid, ppv);
  });
  ITestThing* first = Get(kClsA, L"");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(removeHr, S_OK);
  EXPECT_EQ(secondRemoveHr, S_FALSE) << "already marked";
  EXPECT_EQ(first->Id(), 1);
  EXPECT_FALSE(Has(kClsA, L""));
  // Only the caller should hold the first object now, so its Release must lower the count by one;
  // a reference kept by the table would leave it unchanged.
  const int live = g_liveThings.load();
  first->Release();
  EXPECT_EQ(g_liveThings.load(), live - 1) << "the table kept no reference to the removed object";
  ITestThing* second = Get(kClsA, L"");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->Id(), 2);
  ITestThing* again = Get(kClsA, L"");
  EXPECT_EQ(again, second) << "the new instance is the table's";
  again->Release();
  second->Release();
}

TEST_F(ObjectTable, MissingInterfaceKeepsTheInstance) {
  RegisterClass(kClsA, Counting(1));
  IOtherThing* o = reinterpret_cast<IOtherThing*>(1);
  // The object is built and stored even though it lacks the requested interface. The later Get
  // finds it, so the factory has run once in total.
  EXPECT_EQ(Core()->GetInstance(kClsA, L"", __uuidof(IOtherThing), reinterpret_cast<void**>(&o)), E_NOINTERFACE);
  EXPECT_EQ(o, nullptr);
  EXPECT_TRUE(Has(kClsA, L""));
  ITestThing* p = Get(kClsA, L"");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(calls_, 1);
  p->Release();
}

TEST_F(ObjectTable, FactoryMayAskForOtherClasses) {
  RegisterClass(kClsB, Counting(2));
  ITestThing* inner = nullptr;
  // The factory runs in the middle of a GetInstance call, so this nested request works only if the
  // table can be used while another class is being built.
  RegisterClass(kClsA, [&](REFIID iid, void** ppv) {
    inner = Get(kClsB, L"");
    return MakeThing(1, iid, ppv);
  });
  ITestThing* outer = Get(kClsA, L"");
  ASSERT_NE(outer, nullptr);
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->Id(), 2);
  EXPECT_TRUE(Has(kClsB, L""));
  inner->Release();
  outer->Release();
}

TEST_F(ObjectTable, ClassAskingForItselfFailsInsteadOfHanging) {
  HRESULT innerHr = S_OK;
  RegisterClass(kClsA, [&](REFIID iid, void** ppv) {
    // The inner request gets the cycle error, but this factory does not pass it on, so the outer
    // creation still succeeds.
    ITestThing* self = Get(kClsA, L"", &innerHr);
    EXPECT_EQ(self, nullptr);
    return MakeThing(1, iid, ppv);
  });
  ITestThing* p = Get(kClsA, L"");
  EXPECT_EQ(innerHr, kE_CreationCycle);
  ASSERT_NE(p, nullptr);
  p->Release();

  // The same through a second class: A builds, asks B, B asks A.
  ResetForTesting();
  HRESULT viaB = S_OK;
  // Both factories hand on the error they receive. A's factory asks for B, B's factory asks for A
  // and gets kE_CreationCycle, B fails with it, and A then fails with the same code. Neither class
  // keeps an entry.
  RegisterClass(kClsB, [&](REFIID iid, void** ppv) {
    ITestThing* a = Get(kClsA, L"", &viaB);
    if (!a) return viaB;
    a->Release();
    return MakeThing(2, iid, ppv);
  });
  // This factory runs only because the reset above dropped the A built in the first half; an
  // object still in the table would be returned without any creation.
  RegisterClass(kClsA, [&](REFIID iid, void** ppv) {
    HRESULT hr = S_OK;
    ITestThing* b = Get(kClsB, L"", &hr);
    if (!b) return hr;
    b->Release();
    return MakeThing(1, iid, ppv);
  });
  HRESULT hr = S_OK;
  EXPECT_EQ(Get(kClsA, L"", &hr), nullptr);
  EXPECT_EQ(viaB, kE_CreationCycle);
  EXPECT_EQ(hr, kE_CreationCycle);
  EXPECT_FALSE(Has(kClsA, L""));
  EXPECT_FALSE(Has(kClsB, L""));
}

// A class factory object, as an object map publishes it.
class ThingFactory final : public IClassFactory {
 public:
  // The count starts at zero, not at one as usual for COM, so refs shows exactly how many
  // references the core holds.
  explicit ThingFactory(int id) : id_(id) {}
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *ppv = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }  // lives on the stack of the test
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    ++created;
    // The outer is only recorded for comparison, without a reference; the object made below is not
    // aggregated into it.
    lastOuter = outer;
    return MakeThing(id_, riid, ppv);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
  std::atomic<ULONG> refs{0};
  int created = 0;
  IUnknown* lastOuter = nullptr;

 private:
  int id_;
};

// A class source is registered as a plain function and can capture nothing, so the test passes its
// factory and reads the number of calls through these globals. The factory pointer must be set
// before the source is asked for a class it offers.
ThingFactory* g_sourceFactory = nullptr;
int g_sourceAsked = 0;
HRESULT TestSource(REFCLSID clsid, REFIID riid, void** ppv) {
  ++g_sourceAsked;
  *ppv = nullptr;
  // kClsA is offered as well, so that the source really competes with the direct registration of
  // that id. For other ids the core turns this refusal into REGDB_E_CLASSNOTREG.
  if (clsid != kClsSourced && clsid != kClsA) return CLASS_E_CLASSNOTAVAILABLE;
  // QueryInterface adds the reference that the core gives back after use, which is why the count
  // is zero again once an object has been made.
  return g_sourceFactory->QueryInterface(riid, ppv);
}

TEST_F(ObjectTable, ClassFactoryObjectsAndClassSources) {
  ThingFactory direct(5);
  RegisterClass(kClsB, &direct);
  EXPECT_EQ(direct.refs, 1u) << "the registry holds one reference";
  ITestThing* b = Get(kClsB, L"");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->Id(), 5);
  IUnknown* unk = nullptr;
  EXPECT_EQ(Core()->CreateInstance(kClsB, b, IID_IUnknown, reinterpret_cast<void**>(&unk)), S_OK);
  EXPECT_EQ(direct.lastOuter, b) << "a class factory receives the outer object";
  unk->Release();
  b->Release();

  ThingFactory sourced(6);
  g_sourceFactory = &sourced;
  g_sourceAsked = 0;
  EXPECT_EQ(RegisterClassSource(&TestSource), S_OK);
  EXPECT_EQ(RegisterClassSource(&TestSource), S_FALSE);
  ITestThing* s = Get(kClsSourced, L"");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Id(), 6);
  EXPECT_EQ(sourced.refs, 0u) << "the factory from a source is released after use";
  HRESULT hr = S_OK;
  EXPECT_EQ(Get(kClsUnknown, L"", &hr), nullptr);
  EXPECT_EQ(hr, REGDB_E_CLASSNOTREG);

  // A direct registration wins over the source for the same id.
  RegisterClass(kClsA, Counting(1));
  // Remembers how often the source was asked so far. An unchanged number after the next Get shows
  // that it was not consulted at all, which the id of the object alone would not prove.
  const int asked = g_sourceAsked;
  ITestThing* a = Get(kClsA, L"");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->Id(), 1);
  EXPECT_EQ(g_sourceAsked, asked);
  a->Release();
  s->Release();

  EXPECT_EQ(UnregisterClassSource(&TestSource), S_OK);
  EXPECT_EQ(UnregisterClassSource(&TestSource), S_FALSE);
  // The table still holds the sourced object, and it would answer the next request even though its
  // source is gone.
  ResetForTesting();
  EXPECT_EQ(Get(kClsSourced, L"", &hr), nullptr);
  EXPECT_EQ(hr, REGDB_E_CLASSNOTREG);
  // Takes the registry's reference back while the factory is still in scope, so the count can be
  // checked.
  UnregisterClass(kClsB);
  EXPECT_EQ(direct.refs, 0u);
}

TEST_F(ObjectTable, ResetReleasesEveryInstance) {
  RegisterClass(kClsA, Counting(1));
  RegisterClass(kClsB, Counting(2));
  // Releasing the result straight away leaves the table as sole owner. Two names of A and one of B
  // make three live objects.
  Get(kClsA, L"")->Release();
  Get(kClsA, L"n")->Release();
  Get(kClsB, L"")->Release();
  EXPECT_EQ(g_liveThings.load(), baseLive_ + 3);
  ResetForTesting();
  EXPECT_EQ(g_liveThings.load(), baseLive_);
  EXPECT_FALSE(Has(kClsA, L""));
  EXPECT_FALSE(Has(kClsB, L""));
}

// Objects whose release asks the core again must not deadlock the reset or the removal.
TEST_F(ObjectTable, ReleaseThatCallsBackIntoTheCore) {
  // Starts with no references; the QueryInterface call in the factory takes the first one. The
  // last Release calls the core from inside the release itself, before the object is deleted.
  struct Reentrant final : IUnknown {
    HRESULT QueryInterface(REFIID /*riid*/, void** ppv) override {
      *ppv = this;
      AddRef();
      return S_OK;
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override {
      ULONG n = --refs;
      if (n == 0) {
        VARIANT_BOOL b;
        Core()->HasInstance(kClsB, L"", &b);
        Core()->RemoveInstance(kClsB, L"");
        delete this;
      }
      return n;
    }
    ULONG refs = 0;
  };
  RegisterClass(kClsA, [](REFIID iid, void** ppv) { return (new Reentrant)->QueryInterface(iid, ppv); });
  RegisterClass(kClsB, Counting(2));
  IUnknown* p = nullptr;
  Core()->GetInstance(kClsA, L"", IID_IUnknown, reinterpret_cast<void**>(&p));
  // Puts an instance of B in the table, owned by the table alone, for the dying object to remove.
  Get(kClsB, L"")->Release();
  p->Release();
  // The caller's reference is already gone, so this drops the last one. Release reaches zero
  // inside RemoveInstance and calls RemoveInstance for B; if the core held a non-recursive lock
  // while releasing, that inner call would never return.
  EXPECT_EQ(Core()->RemoveInstance(kClsA, L""), S_OK);
  EXPECT_FALSE(Has(kClsB, L"")) << "the release ran and reached the core";
}

TEST(CoreServices, AnswerNotImplementedUntilProvided) {
  IZqCore* core = Core();
  // Stand-ins of the platform may have plugged some in already: take them out for the test.
  auto bus0 = SetDefaultBusProvider(nullptr);
  auto weak0 = SetWeakRefFactory(nullptr);
  auto param0 = SetXParamFactory(nullptr);
  auto texts0 = SetUiTextProviderSource(nullptr);
  auto doc0 = SetXmlDocumentFactory(nullptr);
  IMessageBus* bus = reinterpret_cast<IMessageBus*>(1);
  IZqWeakRef* weak = reinterpret_cast<IZqWeakRef*>(1);
  IXParam* param = reinterpret_cast<IXParam*>(1);
  IUiTextProvider* texts = reinterpret_cast<IUiTextProvider*>(1);
  IXmlDocument* doc = reinterpret_cast<IXmlDocument*>(1);
  EXPECT_EQ(core->GetDefaultBus(&bus), E_NOTIMPL);
  EXPECT_EQ(core->CreateWeakRef(&weak), E_NOTIMPL);
  EXPECT_EQ(core->CreateXParamObject(&param), E_NOTIMPL);
  EXPECT_EQ(core->GetUiTextProvider(&texts), E_NOTIMPL);
  EXPECT_EQ(core->CreateXmlDocument(&doc), E_NOTIMPL);
  EXPECT_TRUE(!bus && !weak && !param && !texts && !doc) << "out values are cleared";
  EXPECT_EQ(core->GetDefaultBus(nullptr), E_POINTER);

  int asked = 0;
  // The pointer handed out is a made-up address that is only compared and never used, so the
  // factory needs no real object. It shows that the core passes the result through unchanged.
  SetXParamFactory([&](IXParam** out) {
    ++asked;
    *out = reinterpret_cast<IXParam*>(0x10);
    return S_OK;
  });
  EXPECT_EQ(core->CreateXParamObject(&param), S_OK);
  EXPECT_EQ(param, reinterpret_cast<IXParam*>(0x10));
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(SetXParamFactory(nullptr)) << "the replaced provider is handed back";
  EXPECT_EQ(core->CreateXParamObject(&param), E_NOTIMPL);

  // Each setter returned the provider it replaced; these go back so that later tests find the
  // services as they were.
  SetDefaultBusProvider(bus0);
  SetWeakRefFactory(weak0);
  SetXParamFactory(param0);
  SetUiTextProviderSource(texts0);
  SetXmlDocumentFactory(doc0);
}

TEST(CoreRoot, QueryInterfaceAndTestSwitch) {
  IZqCore* core = Core();
  ASSERT_NE(core, nullptr);
  IUnknown* unk = nullptr;
  EXPECT_EQ(core->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unk)), S_OK);
  IZqCore* again = nullptr;
  // Going through IUnknown and back must lead to the same core pointer.
  EXPECT_EQ(unk->QueryInterface(IID_IZqCore, reinterpret_cast<void**>(&again)), S_OK);
  EXPECT_EQ(again, core);
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(core->QueryInterface(IID_IClassFactory, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);

  // While the switch is off, GetZqCore fails and clears its out value. The checks in between use
  // EXPECT, which does not leave the test, so the core is switched on again even if one of them
  // fails.
  SetCoreAvailableForTesting(false);
  IZqCore* off = reinterpret_cast<IZqCore*>(1);
  EXPECT_EQ(GetZqCore(&off), E_POINTER);
  EXPECT_EQ(off, nullptr);
  SetCoreAvailableForTesting(true);
  EXPECT_EQ(GetZqCore(&off), S_OK);
  EXPECT_EQ(off, core);
}

}  // namespace
