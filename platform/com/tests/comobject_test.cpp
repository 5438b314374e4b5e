// COM classes: interface tables, lifetimes, smart pointers, aggregation, class factories,
// module counts, dispatch and error-info stubs, connection points, _com_error.
#include <gtest/gtest.h>

#include <string>

#include "platform/com/tests/test_objects.h"

// Builds small COM classes, creates them through CreateObject, CComObject or a factory found in
// kTestMap, and judges the result by reference counts and global counters. The test classes raise
// g_live when constructed and lower it when destroyed; ComTest resets the counters before a test
// and expects g_live to be zero afterwards, so a test body must give back its references before it
// ends. ModuleHooksTest adds hooks that count objects and server locks for this module. The four
// functions declared here belong to a second module that counts its own objects through hooks of
// its own.
extern "C" HRESULT ComTestModuleCreate(IUnknown** out);
extern "C" void ComTestModuleRegister();
extern "C" int ComTestModuleCreated();
extern "C" int ComTestModuleAlive();

namespace {
// An id that none of the test interfaces carries; CChained answers it with its IBar pointer.
const IID kAliasIid = qx::MakeGuid("6F1B7A10-3C2D-4E5F-8A9B-0C1D2E3F4C01");

// Adds interfaces on top of CCounted, from which it also inherits the g_live and g_finalReleases
// counting, so it needs no constructor of its own.
class CChained : public CCounted, public IDispatchImpl<IBaz>, public ISupportErrorInfoImpl<IBaz> {
 public:
  // IFoo and IBar have no entry under their own ids here; a query for them is answered through the
  // chain to CCounted's table. The IDispatch entry names IBaz as the path to take, so a query for
  // IDispatch gives the same pointer as converting the IBaz pointer.
  BEGIN_COM_MAP(CChained)
    COM_INTERFACE_ENTRY(IBaz)
    COM_INTERFACE_ENTRY2(IDispatch, IBaz)
    COM_INTERFACE_ENTRY(ISupportErrorInfo)
    COM_INTERFACE_ENTRY_IID(kAliasIid, IBar)
    COM_INTERFACE_ENTRY_CHAIN(CCounted)
  END_COM_MAP()
  int Baz() override { return 3; }
};

// Does not derive from CCounted, so it keeps g_live itself, and it leaves g_finalReleases alone.
// Foo returns 10 to tell it apart from CCounted's 1.
class CNotAggregatable : public CComObjectRootEx<CComSingleThreadModel>, public IFoo {
 public:
  // Makes the factory answer CLASS_E_NOAGGREGATION when an outer object is given, and shows up as
  // a cleared aggregatable field in the object map entry.
  DECLARE_NOT_AGGREGATABLE(CNotAggregatable)
  BEGIN_COM_MAP(CNotAggregatable)
    COM_INTERFACE_ENTRY(IFoo)
  END_COM_MAP()
  CNotAggregatable() { ++g_live; }
  ~CNotAggregatable() { --g_live; }
  int Foo() override { return 10; }
};

// FinalConstruct fails after handing out and taking back references to itself.
class CFailing : public CCounted {
 public:
  // The smart pointer takes a reference and drops it again on return. Creation must hold the
  // object across this call, or that drop would bring the count to zero and destroy the object
  // while it is still being constructed.
  HRESULT FinalConstruct() {
    IFooPtr self(static_cast<IFoo*>(this));
    return E_ACCESSDENIED;
  }
};

class CThrowing : public CCounted {
 public:
  // Fails by exception instead of by return value; creation has to turn the _com_error into its
  // HRESULT, here E_POINTER.
  HRESULT FinalConstruct() { _com_issue_error(E_POINTER); }
};

// Borrows CLSID_Counted as its id, but is created directly: in kTestMap that id stands for plain
// CCounted.
class CCreatable : public CCounted, public CComCoClass<CCreatable, &CLSID_Counted> {};

// Maps class ids to the classes that factories can make. CChained, CThrowing and CCreatable are
// left out because the tests create them directly. CFailing carries a flag so that a test can read
// it back from the entry.
BEGIN_OBJECT_MAP(kTestMap)
  OBJECT_ENTRY(CLSID_Counted, CCounted)
  OBJECT_ENTRY(CLSID_NotAggregatable, CNotAggregatable)
  OBJECT_ENTRY_FLAGS(CLSID_Failing, CFailing, qx::com::kNewInstancePerRequest)
END_OBJECT_MAP()

// Every test ends with no object alive: leaks and double releases both show.
class ComTest : public ::testing::Test {
 protected:
  // Without the reset, a leak in one test would make later ones fail as well.
  void SetUp() override {
    g_live = 0;
    g_finalReleases = 0;
  }
  // Runs after the test body has returned, so its local smart pointers have already released what
  // they held.
  void TearDown() override { EXPECT_EQ(g_live, 0); }
};

// An outer object that aggregates one inner object and answers one interface of its own.
class Outer : public IBar {
 public:
  Outer() = default;
  // Passes itself as the controlling outer object and asks for IID_IUnknown, since the factory
  // refuses other interfaces for an aggregated object. What arrives in inner_ is the
  // non-delegating IUnknown, and Outer owns that one reference until its own end.
  HRESULT Init(IClassFactory* factory) { return factory->CreateInstance(this, IID_IUnknown, reinterpret_cast<void**>(&inner_)); }
  // Its own interfaces are tested first, which is why its IBar wins over the inner object's. Other
  // ids go to the inner object, and a pointer obtained that way counts on this object through the
  // delegating AddRef.
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == __uuidof(IBar)) {
      *ppv = static_cast<IBar*>(this);
      AddRef();
      return S_OK;
    }
    return inner_ ? inner_->QueryInterface(riid, ppv) : E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  // The count is kept in a local because the members are gone after delete. The inner object is
  // released first; its non-delegating Release works on its own count and does not come back to
  // refs_.
  ULONG Release() override {
    ULONG left = --refs_;
    if (left == 0) {
      if (inner_) inner_->Release();
      delete this;
    }
    return left;
  }
  int Bar() override { return 20; }
  ULONG refs() const { return refs_; }
  IUnknown* inner() const { return inner_; }

 private:
  // Private, so an Outer has to be made with new and ended through Release; a local variable or an
  // outside delete does not compile.
  virtual ~Outer() = default;
  // The creator owns the first reference, unlike CComObject::CreateInstance, which hands out an
  // object with a count of zero.
  ULONG refs_ = 1;
  IUnknown* inner_ = nullptr;
};

TEST_F(ComTest, InterfaceTableAnswersItsInterfacesWithOneIdentity) {
  IBazPtr baz;
  ASSERT_EQ(qx::com::CreateObject<CChained>(&baz), S_OK);
  EXPECT_EQ(baz->Baz(), 3);
  // Building a smart pointer from one of another interface type queries for the new interface and
  // leaves the pointer null if the object lacks it.
  IFooPtr foo(baz);  // through the chained base table
  ASSERT_TRUE(foo);
  EXPECT_EQ(foo->Foo(), 1);
  IBarPtr bar(foo);
  ASSERT_TRUE(bar);
  EXPECT_EQ(bar->Bar(), 2);
  IDispatchPtr disp(bar);
  ASSERT_TRUE(disp);
  EXPECT_EQ(static_cast<IDispatch*>(disp), static_cast<IDispatch*>(baz.GetInterfacePtr()));

  IUnknown* alias = nullptr;
  ASSERT_EQ(foo->QueryInterface(kAliasIid, reinterpret_cast<void**>(&alias)), S_OK);
  EXPECT_EQ(alias, static_cast<IUnknown*>(bar.GetInterfacePtr()));
  alias->Release();

  IUnknownPtr u1(foo), u2(baz);
  // COM identity: whichever interface is asked, IUnknown must come back as the same pointer, as
  // this is how two pointers are recognised as one object.
  EXPECT_EQ(u1.GetInterfacePtr(), u2.GetInterfacePtr());
  EXPECT_TRUE(foo == baz);  // identity comparison across interfaces

  // The bogus start value is not dereferenced; it shows that a failing query sets the pointer to
  // null instead of leaving it alone.
  INotThere* none = reinterpret_cast<INotThere*>(0x1);
  EXPECT_EQ(foo->QueryInterface(__uuidof(INotThere), reinterpret_cast<void**>(&none)), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  INotTherePtr missing(foo);
  EXPECT_FALSE(missing);
  EXPECT_EQ(foo->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
  // alias has given its reference back and missing holds none, so the six remaining smart pointers
  // account for the count.
  EXPECT_EQ(RefCount(foo), 6u);  // baz, foo, bar, disp, u1, u2
}

TEST_F(ComTest, ObjectLivesUntilItsLastReference) {
  CComObject<CCounted>* p = nullptr;
  ASSERT_EQ(CComObject<CCounted>::CreateInstance(&p), S_OK);
  EXPECT_EQ(g_live, 1);
  EXPECT_EQ(p->AddRef(), 1u);  // CreateInstance leaves the first reference to the caller
  EXPECT_EQ(p->AddRef(), 2u);
  EXPECT_EQ(p->Release(), 1u);
  EXPECT_EQ(g_finalReleases, 0);
  // p dangles from here on, so the checks that follow read just the global counters.
  EXPECT_EQ(p->Release(), 0u);
  EXPECT_EQ(g_live, 0);
  EXPECT_EQ(g_finalReleases, 1);
}

TEST_F(ComTest, FailedFinalConstructGivesItsResultAndNoObject) {
  IFoo* foo = reinterpret_cast<IFoo*>(0x1);
  EXPECT_EQ(qx::com::CreateObject<CFailing>(nullptr, __uuidof(IFoo), reinterpret_cast<void**>(&foo)), E_ACCESSDENIED);
  EXPECT_EQ(foo, nullptr);
  // An object whose construction failed still passes through FinalRelease on its way out.
  EXPECT_EQ(g_finalReleases, 1);
  CComObject<CFailing>* p = nullptr;
  EXPECT_EQ(CComObject<CFailing>::CreateInstance(&p), E_ACCESSDENIED);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(qx::com::CreateObject<CThrowing>(&foo), E_POINTER);
  EXPECT_EQ(g_live, 0);
}

TEST_F(ComTest, CoClassKnowsItsIdAndCreates) {
  EXPECT_EQ(CCreatable::GetObjectCLSID(), CLSID_Counted);
  IBar* bar = nullptr;
  // The returned interface carries one reference that belongs to the caller, hence the explicit
  // Release.
  ASSERT_EQ(CCreatable::CreateInstance(&bar), S_OK);
  EXPECT_EQ(bar->Bar(), 2);
  bar->Release();
}

TEST_F(ComTest, ComPtrCountsReferences) {
  IFooPtr a;
  ASSERT_EQ(qx::com::CreateObject<CCounted>(&a), S_OK);
  {
    IFooPtr b = a;
    EXPECT_EQ(RefCount(a), 2u);
    // A move hands the reference over without touching the count: a and c now hold the two that a
    // and b held before.
    IFooPtr c(std::move(b));
    EXPECT_FALSE(b);
    EXPECT_EQ(RefCount(a), 2u);
    c = nullptr;
    EXPECT_EQ(RefCount(a), 1u);
    IBarPtr bar;
    bar = a;  // asks for IBar
    ASSERT_TRUE(bar);
    EXPECT_EQ(RefCount(a), 2u);
    // Assigning a pointer to itself must neither lose nor add a reference; the count stays at 2,
    // one for a and one for bar.
    bar = bar;
    EXPECT_EQ(RefCount(a), 2u);
  }
  EXPECT_EQ(RefCount(a), 1u);

  // Detach gives up the pointer without releasing it, so for a moment raw alone stands for the
  // single reference.
  IFoo* raw = a.Detach();
  EXPECT_FALSE(a);
  a.Attach(raw);  // takes the reference back
  EXPECT_EQ(RefCount(a), 1u);
  a.Attach(raw, true);  // same pointer, one more reference taken, the old one dropped
  EXPECT_EQ(RefCount(a), 1u);

  // The second argument asks for an extra reference despite the variable's name, so the count goes
  // from 1 to 2.
  IFooPtr noAdd(raw, true);
  EXPECT_EQ(RefCount(a), 2u);
  noAdd.Release();
  noAdd.Release();  // nothing held: nothing happens
  EXPECT_EQ(RefCount(a), 1u);

  // operator& releases what it held before it is written through.
  IFooPtr out = a;
  EXPECT_EQ(RefCount(a), 2u);
  IFoo** slot = &out;
  EXPECT_EQ(*slot, nullptr);
  EXPECT_EQ(RefCount(a), 1u);
  // slot points into out, so the reference added by this query belongs to out and is dropped when
  // out is set to null.
  ASSERT_EQ(a->QueryInterface(__uuidof(IFoo), reinterpret_cast<void**>(slot)), S_OK);
  EXPECT_TRUE(out == a);
  EXPECT_TRUE(out == a.GetInterfacePtr());
  EXPECT_FALSE(out != a);
  out = nullptr;
  EXPECT_TRUE(out == nullptr);
  EXPECT_TRUE(!out);

  // The member QueryInterface fills a raw pointer, so its reference must be released by hand.
  IBar* bar = nullptr;
  EXPECT_EQ(a.QueryInterface(__uuidof(IBar), &bar), S_OK);
  bar->Release();
  a = nullptr;
  EXPECT_EQ(g_live, 0);
}

TEST_F(ComTest, NullComPtrRaisesEPointer) {
  IFooPtr null;
  try {
    // The arrow operator checks the pointer and throws before a call through null can happen.
    // AddRef on a null pointer throws as well, while Release on one does nothing, as the test
    // above shows.
    null->Foo();
    FAIL();
  } catch (const _com_error& e) {
    EXPECT_EQ(e.Error(), E_POINTER);
  }
  EXPECT_THROW(null.AddRef(), _com_error);
  CComPtr<IFoo> atl;
  EXPECT_THROW(atl->Foo(), _com_error);
  IFoo* raw = nullptr;
  // QueryInterface on a null pointer reports by return value and does not throw.
  EXPECT_EQ(null.QueryInterface(__uuidof(IFoo), raw), E_POINTER);
}

TEST_F(ComTest, AtlPointersCount) {
  CComPtr<IFoo> foo;
  ASSERT_EQ(qx::com::CreateObject<CCounted>(&foo), S_OK);
  {
    CComPtr<IFoo> copy = foo;
    EXPECT_EQ(RefCount(foo), 2u);
    EXPECT_TRUE(copy == foo);
    CComPtr<IFoo> moved = std::move(copy);
    EXPECT_TRUE(!copy);
    EXPECT_EQ(RefCount(foo), 2u);
    moved = nullptr;
    EXPECT_TRUE(!moved);
  }
  EXPECT_EQ(RefCount(foo), 1u);
  CComPtr<IFoo> second = foo;
  IFoo** slot = &second;  // released first
  EXPECT_EQ(*slot, nullptr);
  EXPECT_EQ(RefCount(foo), 1u);
  // Detach and Attach leave the count at 1, so the single Release below destroys the object.
  IFoo* raw = foo.Detach();
  foo.Attach(raw);
  foo.Release();
  EXPECT_EQ(g_live, 0);
}

TEST_F(ComTest, AggregatedObjectDelegatesIUnknownToItsOuter) {
  IClassFactoryPtr factory;
  ASSERT_EQ(qx::com::GetClassObject(kTestMap, CLSID_Counted, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  Outer* outer = new Outer;
  ASSERT_EQ(outer->Init(factory), S_OK);
  // Outer does not take part in g_live, so the 1 is the inner object alone.
  EXPECT_EQ(g_live, 1);
  EXPECT_EQ(outer->refs(), 1u);  // the inner object holds no reference on its outer

  IFoo* foo = nullptr;
  ASSERT_EQ(outer->QueryInterface(__uuidof(IFoo), reinterpret_cast<void**>(&foo)), S_OK);
  EXPECT_EQ(outer->refs(), 2u);  // the inner interface counts on the outer object
  EXPECT_EQ(foo->Foo(), 1);
  foo->AddRef();
  EXPECT_EQ(outer->refs(), 3u);
  foo->Release();

  // IUnknown and the outer's own interfaces come from the outer object.
  IUnknown* identity = nullptr;
  ASSERT_EQ(foo->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
  EXPECT_EQ(identity, static_cast<IUnknown*>(outer));
  identity->Release();
  IBar* bar = nullptr;
  ASSERT_EQ(foo->QueryInterface(__uuidof(IBar), reinterpret_cast<void**>(&bar)), S_OK);
  EXPECT_EQ(bar->Bar(), 20);  // the outer's IBar hides the inner one
  bar->Release();

  // The inner, non-delegating IUnknown keeps its own count.
  IUnknown* inner = outer->inner();
  EXPECT_NE(inner, static_cast<IUnknown*>(outer));
  // Queried through its own IUnknown, the inner object shows the one reference that Outer holds,
  // whatever refs() says at the time.
  EXPECT_EQ(RefCount(inner), 1u);

  // Each of the temporary references has been returned, so this release takes the outer count from
  // 2 to 1. The inner object stays alive because Outer still holds it.
  foo->Release();
  EXPECT_EQ(outer->refs(), 1u);
  EXPECT_EQ(g_live, 1);
  outer->Release();
  EXPECT_EQ(g_live, 0);
  EXPECT_EQ(g_finalReleases, 1);
}

TEST_F(ComTest, ClassFactoryRefusesWhatItCannotMake) {
  // Starts non-null so that the checks for nullptr prove that the failing calls cleared it.
  void* pv = reinterpret_cast<void*>(0x1);
  const CLSID unknown = qx::MakeGuid("6F1B7A10-3C2D-4E5F-8A9B-0C1D2E3F4BFF");
  EXPECT_EQ(qx::com::GetClassObject(kTestMap, unknown, IID_IClassFactory, &pv), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(pv, nullptr);
  // The class is found this time, but its factory does not offer IFoo, so the error differs from
  // that for an unknown class id.
  EXPECT_EQ(qx::com::GetClassObject(kTestMap, CLSID_Counted, __uuidof(IFoo), &pv), E_NOINTERFACE);
  EXPECT_EQ(qx::com::GetClassObject(kTestMap, CLSID_Counted, IID_IClassFactory, nullptr), E_POINTER);

  const qx::com::ObjectMapEntry* entry = qx::com::FindObjectEntry(kTestMap, CLSID_Failing);
  ASSERT_NE(entry, nullptr);
  EXPECT_STREQ(entry->className, L"CFailing");
  EXPECT_EQ(entry->flags, DWORD(qx::com::kNewInstancePerRequest));
  EXPECT_FALSE(qx::com::FindObjectEntry(kTestMap, CLSID_NotAggregatable)->aggregatable);

  IClassFactoryPtr plain, notAgg, failing;
  ASSERT_EQ(qx::com::GetClassObject(kTestMap, CLSID_Counted, IID_IClassFactory, reinterpret_cast<void**>(&plain)), S_OK);
  ASSERT_EQ(qx::com::GetClassObject(kTestMap, CLSID_NotAggregatable, IID_IUnknown, reinterpret_cast<void**>(&notAgg)), S_OK);
  ASSERT_EQ(qx::com::GetClassObject(kTestMap, CLSID_Failing, IID_IClassFactory, reinterpret_cast<void**>(&failing)), S_OK);

  // Init is not called, so this object has no inner one and serves just as a non-null outer
  // argument.
  Outer* outer = new Outer;
  EXPECT_EQ(notAgg->CreateInstance(outer, IID_IUnknown, &pv), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(pv, nullptr);
  // An aggregated object must be asked for its inner IUnknown.
  EXPECT_EQ(plain->CreateInstance(outer, __uuidof(IFoo), &pv), CLASS_E_NOAGGREGATION);
  outer->Release();

  // An interface the class lacks: no object is left behind.
  EXPECT_EQ(plain->CreateInstance(nullptr, __uuidof(INotThere), &pv), E_NOINTERFACE);
  EXPECT_EQ(pv, nullptr);
  EXPECT_EQ(g_live, 0);
  // The factory passes the result of FinalConstruct on unchanged.
  EXPECT_EQ(failing->CreateInstance(nullptr, __uuidof(IFoo), &pv), E_ACCESSDENIED);
  EXPECT_EQ(plain->CreateInstance(nullptr, __uuidof(IFoo), nullptr), E_POINTER);

  IFooPtr made;
  ASSERT_EQ(notAgg->CreateInstance(nullptr, __uuidof(IFoo), reinterpret_cast<void**>(&made)), S_OK);
  EXPECT_EQ(made->Foo(), 10);
  // Whatever references the factory took while creating are gone; the caller's is the only one
  // left.
  EXPECT_EQ(RefCount(made), 1u);
}

// Plain integers are enough, as the tests here create and release objects on a single thread. The
// second module has a g_created of its own, which is a separate variable.
int g_locks = 0, g_unlocks = 0, g_created = 0, g_destroyed = 0;
void OnLock() { ++g_locks; }
void OnUnlock() { ++g_unlocks; }
void OnCreated() { ++g_created; }
void OnDestroyed() { ++g_destroyed; }

class ModuleHooksTest : public ComTest {
 protected:
  void SetUp() override {
    // The base class must reset its counters too. If the assertion on installing the hooks fails,
    // googletest skips the test body but still runs TearDown.
    ComTest::SetUp();
    g_locks = g_unlocks = g_created = g_destroyed = 0;
    hooks_.lock = &OnLock;
    hooks_.unlock = &OnUnlock;
    hooks_.objectCreated = &OnCreated;
    hooks_.objectDestroyed = &OnDestroyed;
    ASSERT_TRUE(qx::com::SetModuleCountHooks(hooks_));
  }
  void TearDown() override {
    // Passes the same set that SetUp installed. One test has already cleared it by this point, so
    // a second call must do no harm.
    qx::com::ClearModuleCountHooks(hooks_);
    ComTest::TearDown();
  }
  qx::com::ModuleCountHooks hooks_;
};

TEST_F(ModuleHooksTest, ObjectsAndServerLocksOfThisModuleAreCounted) {
  IClassFactoryPtr factory;
  ASSERT_EQ(qx::com::GetClassObject(kTestMap, CLSID_Counted, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  EXPECT_EQ(g_created, 0);  // a factory is not a module object
  factory->LockServer(TRUE);
  factory->LockServer(TRUE);
  factory->LockServer(FALSE);
  EXPECT_EQ(g_locks, 2);
  EXPECT_EQ(g_unlocks, 1);

  IFooPtr a, b;
  ASSERT_EQ(factory->CreateInstance(nullptr, __uuidof(IFoo), reinterpret_cast<void**>(&a)), S_OK);
  // Objects made without the factory report to the hooks as well.
  ASSERT_EQ(qx::com::CreateObject<CChained>(&b), S_OK);
  EXPECT_EQ(g_created, 2);
  Outer* outer = new Outer;
  // An aggregated inner object counts like any other, which makes three. Outer itself is a plain
  // class and reports nothing.
  ASSERT_EQ(outer->Init(factory), S_OK);
  EXPECT_EQ(g_created, 3);
  outer->Release();
  a = nullptr;
  b = nullptr;
  // The end of Outer took its inner object along, and a and b make up the other two.
  EXPECT_EQ(g_destroyed, 3);
  factory->LockServer(FALSE);

  // Without hooks nothing is reported.
  qx::com::ClearModuleCountHooks(hooks_);
  ASSERT_EQ(qx::com::CreateObject<CCounted>(&a), S_OK);
  a = nullptr;
  // One more object has come and gone since, and the count has not moved.
  EXPECT_EQ(g_created, 3);
}

TEST_F(ModuleHooksTest, ObjectsOfAnotherModuleCountThere) {
  ComTestModuleRegister();
  // The other module does not reset its counter, so the test compares against the value before the
  // call.
  int before = ComTestModuleCreated();
  IUnknown* other = nullptr;
  ASSERT_EQ(ComTestModuleCreate(&other), S_OK);
  EXPECT_EQ(ComTestModuleCreated(), before + 1);
  // The hooks of this module are installed too and stay silent: an object reports to the module
  // that created it.
  EXPECT_EQ(g_created, 0);
  IDispatchPtr disp(other);
  UINT count = 7;
  EXPECT_EQ(disp->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 0u);
  // The query for disp added a second reference, so both must go before the other module counts
  // zero objects alive.
  disp = nullptr;
  other->Release();
  EXPECT_EQ(ComTestModuleAlive(), 0);
  EXPECT_EQ(g_destroyed, 0);
}

TEST_F(ComTest, DispatchAndErrorInfoStubs) {
  IBazPtr baz;
  ASSERT_EQ(qx::com::CreateObject<CChained>(&baz), S_OK);
  // Starts at 5 so that the zero below proves the call wrote to it.
  UINT count = 5;
  EXPECT_EQ(baz->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(baz->GetTypeInfoCount(nullptr), E_POINTER);
  ITypeInfo* info = reinterpret_cast<ITypeInfo*>(0x1);
  EXPECT_EQ(baz->GetTypeInfo(0, 0, &info), E_NOTIMPL);
  EXPECT_EQ(info, nullptr);
  LPOLESTR name = const_cast<LPOLESTR>(L"Baz");
  DISPID id = 0;
  EXPECT_EQ(baz->GetIDsOfNames(IID_NULL, &name, 1, 0, &id), E_NOTIMPL);
  EXPECT_EQ(baz->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, nullptr, nullptr, nullptr, nullptr), E_NOTIMPL);

  ISupportErrorInfoPtr sei(baz);
  ASSERT_TRUE(sei);
  // S_OK and S_FALSE are both success codes, so the exact value has to be compared; SUCCEEDED
  // would accept either.
  EXPECT_EQ(sei->InterfaceSupportsErrorInfo(__uuidof(IBaz)), S_OK);
  EXPECT_EQ(sei->InterfaceSupportsErrorInfo(__uuidof(IFoo)), S_FALSE);
}

TEST_F(ComTest, ConnectionPointKeepsSinksUntilUnadviseOrTheEnd) {
  IFooPtr source;
  ASSERT_EQ(qx::com::CreateObject<CSource>(&source), S_OK);
  IConnectionPointContainerPtr container(source);
  ASSERT_TRUE(container);
  IConnectionPoint* point = nullptr;
  EXPECT_EQ(container->FindConnectionPoint(__uuidof(IFoo), &point), CONNECT_E_NOCONNECTION);
  ASSERT_EQ(container->FindConnectionPoint(__uuidof(IEvents), &point), S_OK);
  // Passing false takes over the reference that FindConnectionPoint returned instead of adding
  // another.
  IConnectionPointPtr cp(point, false);
  EXPECT_EQ(RefCount(source), 3u);  // the point counts on its object
  IID iid = IID_NULL;
  cp->GetConnectionInterface(&iid);
  EXPECT_EQ(iid, __uuidof(IEvents));
  IConnectionPointContainer* back = nullptr;
  ASSERT_EQ(cp->GetConnectionPointContainer(&back), S_OK);
  EXPECT_EQ(back, container.GetInterfacePtr());
  back->Release();

  IUnknownPtr sink;
  ASSERT_EQ(qx::com::CreateObject<CSink>(&sink), S_OK);
  DWORD first = 0, second = 0;
  ASSERT_EQ(cp->Advise(sink, &first), S_OK);
  // One sink may be connected twice. Each connection has its own cookie and its own reference, so
  // the count is 3: the test's pointer and two connections.
  ASSERT_EQ(cp->Advise(sink, &second), S_OK);
  EXPECT_NE(first, second);
  EXPECT_EQ(RefCount(sink), 3u);
  EXPECT_EQ(cp->Unadvise(first), S_OK);
  // A cookie is good for one Unadvise; using it again is an error and must leave the second
  // connection alone, as the count below confirms.
  EXPECT_EQ(cp->Unadvise(first), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(RefCount(sink), 2u);

  // Starts at 9 to show that a refused Advise sets the cookie to zero.
  DWORD cookie = 9;
  EXPECT_EQ(cp->Advise(source, &cookie), CONNECT_E_CANNOTCONNECT);  // no IEvents there
  EXPECT_EQ(cookie, 0u);
  EXPECT_EQ(cp->Advise(nullptr, &cookie), E_POINTER);

  // The object's end drops the remaining connection.
  cp = nullptr;
  container = nullptr;
  // Each of the three pointers keeps the source alive, so its end comes with this last one. The
  // connection under second was not removed by hand, and the source has to release that sink
  // itself.
  source = nullptr;
  EXPECT_EQ(RefCount(sink), 1u);
}

TEST(ComError, CarriesTheResultAndItsSystemText) {
  struct Case {
    HRESULT hr;
    const wchar_t* text;
  };
  // The last two rows have no system text of their own: one lies in the range reserved for
  // IDispatch errors and is shown by its number there, the other falls back to the code in
  // hexadecimal.
  const Case cases[] = {
      {E_FAIL, L"Unspecified error"},
      {E_POINTER, L"Invalid pointer"},
      {E_NOINTERFACE, L"No such interface supported"},
      {E_INVALIDARG, L"The parameter is incorrect."},
      {E_OUTOFMEMORY, L"Not enough memory resources are available to complete this operation."},
      {HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), L"The system cannot find the file specified."},
      {static_cast<HRESULT>(0x80040205), L"IDispatch error #5"},
      {static_cast<HRESULT>(0x8ABCDEF0), L"Unknown error 0x8ABCDEF0"},
  };
  for (const Case& c : cases) {
    _com_error e(c.hr);
    EXPECT_EQ(e.Error(), c.hr);
    EXPECT_STREQ(e.ErrorMessage(), c.text);
    // The text must be available from the copy too, since exceptions may be copied when thrown or
    // caught.
    _com_error copy = e;
    EXPECT_STREQ(copy.ErrorMessage(), c.text);
  }
  // WCode is the distance from 0x80040200, the start of the IDispatch range: 0x80040205 gives 5.
  EXPECT_EQ(_com_error(static_cast<HRESULT>(0x80040205)).WCode(), 5);
  try {
    _com_issue_error(E_UNEXPECTED);
  } catch (const _com_error& e) {
    EXPECT_EQ(e.Error(), E_UNEXPECTED);
    EXPECT_STREQ(e.ErrorMessage(), L"Catastrophic failure");
  }
  EXPECT_THROW(_com_raise_error(E_FAIL), _com_error);
}
}  // namespace
