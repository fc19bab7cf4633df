// The stand-in's COM basics as the module relies on them: the task allocator and SHStrDupW,
// table-driven QueryInterface, and object creation over the host's class table.
#include <gtest/gtest.h>

#include "platform/com/com_api.h"
#include "platform/com/credential_provider.h"
#include "support/standin_test.h"

namespace tavrin {
namespace {

using testing::CoTaskText;
using testing::StandinTest;
using testing::TextOf;

// An object with two interfaces at different offsets; lives on the test's stack and counts.
class TwoInterfaces : public ICredentialProviderEvents, public ICredentialProviderSetUserArray {
 public:
  virtual ~TwoInterfaces() = default;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    const QITAB table[] = {
        {&IID_ICredentialProviderEvents, QiOffset<ICredentialProviderEvents>(this)},
        {&IID_ICredentialProviderSetUserArray, QiOffset<ICredentialProviderSetUserArray>(this)},
        {nullptr, 0},
    };
    return QISearch(this, table, riid, ppv);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() override { return --references; }
  HRESULT STDMETHODCALLTYPE CredentialsChanged(UINT_PTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetUserArray(ICredentialProviderUserArray*) override { return S_OK; }

  ULONG references = 1;
};

class CountingFactory : public IClassFactory {
 public:
  virtual ~CountingFactory() = default;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    const QITAB table[] = {{&IID_IClassFactory, 0}, {nullptr, 0}};
    return QISearch(this, table, riid, ppv);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() override { return --references; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    ++created;
    lastOuter = outer;
    return product.QueryInterface(riid, ppv);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

  ULONG references = 1;
  int created = 0;
  IUnknown* lastOuter = nullptr;
  TwoInterfaces product;
};

// {0B9A83E2-5C1D-4C4E-9E51-6A2C0F6D7A10}: a class only these tests register.
constexpr CLSID kTestClass = {0x0B9A83E2, 0x5C1D, 0x4C4E, {0x9E, 0x51, 0x6A, 0x2C, 0x0F, 0x6D, 0x7A, 0x10}};

using StandinCom = StandinTest;

TEST_F(StandinCom, QISearchAnswersFromTheTableWithAdjustedPointers) {
  TwoInterfaces object;
  void* found = nullptr;
  ASSERT_EQ(object.QueryInterface(IID_ICredentialProviderSetUserArray, &found), S_OK);
  EXPECT_EQ(found, static_cast<ICredentialProviderSetUserArray*>(&object));
  EXPECT_NE(found, static_cast<void*>(static_cast<ICredentialProviderEvents*>(&object)));
  EXPECT_EQ(object.references, 2u) << "a found interface is AddRef'd";

  // IUnknown is the table's first entry.
  ASSERT_EQ(object.QueryInterface(IID_IUnknown, &found), S_OK);
  EXPECT_EQ(found, static_cast<ICredentialProviderEvents*>(&object));
  EXPECT_EQ(object.references, 3u);

  found = &object;
  EXPECT_EQ(object.QueryInterface(IID_ICredentialProvider, &found), E_NOINTERFACE);
  EXPECT_EQ(found, nullptr);
  EXPECT_EQ(object.references, 3u);
  EXPECT_EQ(object.QueryInterface(IID_IUnknown, nullptr), E_POINTER);
}

TEST_F(StandinCom, ShStrDupWCopiesAndClearsItsOutOnFailure) {
  LPWSTR copy = nullptr;
  ASSERT_EQ(SHStrDupW(TAVRIN_WIDE("Tavrin"), &copy), S_OK);
  CoTaskText owned(copy);
  EXPECT_EQ(TextOf(copy), u"Tavrin");

  copy = AsWindowsText(const_cast<char16_t*>(u"stale"));
  EXPECT_EQ(SHStrDupW(nullptr, &copy), E_INVALIDARG);
  EXPECT_EQ(copy, nullptr);

  standin::InjectFault(standin::Call::CoTaskMemAlloc, {});
  copy = AsWindowsText(const_cast<char16_t*>(u"stale"));
  EXPECT_EQ(SHStrDupW(TAVRIN_WIDE("Tavrin"), &copy), E_OUTOFMEMORY);
  EXPECT_EQ(copy, nullptr);
}

TEST_F(StandinCom, TaskAllocatorFailsOnlyWhenToldTo) {
  void* empty = CoTaskMemAlloc(0);
  EXPECT_NE(empty, nullptr);
  CoTaskMemFree(empty);
  CoTaskMemFree(nullptr);

  standin::InjectFault(standin::Call::CoTaskMemAlloc, {}, /*skip=*/1);
  void* first = CoTaskMemAlloc(8);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(CoTaskMemAlloc(8), nullptr);
  void* third = CoTaskMemAlloc(8);
  EXPECT_NE(third, nullptr) << "the fault fires once";
  CoTaskMemFree(first);
  CoTaskMemFree(third);
}

TEST_F(StandinCom, AFaultFailsAsManyCallsAsItCounts) {
  struct Case {
    int count;
    int failures;  // of six calls
  };
  // In order, each fault replacing the one before: a count of 0 takes the earlier fault away.
  for (const Case c : {Case{kEveryCall, 6}, Case{0, 0}, Case{1, 1}, Case{2, 2}}) {
    standin::InjectFault(standin::Call::CoTaskMemAlloc, {}, /*skip=*/0, c.count);
    int failed = 0;
    for (int call = 0; call < 6; ++call) {
      void* block = CoTaskMemAlloc(8);
      if (block == nullptr) ++failed;
      CoTaskMemFree(block);
    }
    EXPECT_EQ(failed, c.failures) << "count " << c.count;
  }
}

TEST_F(StandinCom, CoCreateInstanceCreatesRegisteredClassesThroughTheirFactory) {
  CountingFactory factory;
  ASSERT_TRUE(standin::RegisterClassObject(kTestClass, &factory));
  EXPECT_EQ(factory.references, 2u) << "the table holds a reference";

  IUnknown* outer = &factory;
  void* object = nullptr;
  ASSERT_EQ(CoCreateInstance(kTestClass, outer, CLSCTX_ALL, IID_ICredentialProviderSetUserArray, &object), S_OK);
  EXPECT_EQ(object, static_cast<ICredentialProviderSetUserArray*>(&factory.product));
  EXPECT_EQ(factory.created, 1);
  EXPECT_EQ(factory.lastOuter, outer) << "the outer object reaches the factory";
  EXPECT_EQ(factory.references, 2u) << "no reference on the factory stays behind";

  EXPECT_TRUE(standin::RevokeClassObject(kTestClass));
  EXPECT_EQ(factory.references, 1u);
  EXPECT_FALSE(standin::RevokeClassObject(kTestClass));
}

TEST_F(StandinCom, CoCreateInstanceRefusesUnregisteredClassesAndFailsOnDemand) {
  CountingFactory factory;
  void* object = &factory;
  EXPECT_EQ(CoCreateInstance(CLSID_PasswordCredentialProvider, nullptr, CLSCTX_ALL, IID_IUnknown, &object),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(object, nullptr);

  ASSERT_TRUE(standin::RegisterClassObject(kTestClass, &factory));
  EXPECT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, &object), REGDB_E_CLASSNOTREG)
      << "only in-process classes exist here";

  standin::InjectFault(standin::Call::CoCreateInstance, {static_cast<std::uint32_t>(E_ACCESSDENIED)});
  object = &factory;
  EXPECT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_ALL, IID_IUnknown, &object), E_ACCESSDENIED);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(factory.created, 0);
  EXPECT_EQ(standin::Journal(), (std::vector<std::string>{
                                    "CoCreateInstance {60B78E88-EAD8-445C-9CFD-0B87F74EA6CD}",
                                    "CoCreateInstance {0B9A83E2-5C1D-4C4E-9E51-6A2C0F6D7A10}",
                                    "CoCreateInstance {0B9A83E2-5C1D-4C4E-9E51-6A2C0F6D7A10}",
                                }));
  standin::ClearClassTable();
}

TEST_F(StandinCom, TheJournalKeepsOnlyTheLatestCalls) {
  // A long-running host must not grow with every call it makes.
  void* object = nullptr;
  for (int i = 0; i < 5000; ++i) CoCreateInstance(kTestClass, nullptr, CLSCTX_ALL, IID_IUnknown, &object);
  CoCreateInstance(CLSID_PasswordCredentialProvider, nullptr, CLSCTX_ALL, IID_IUnknown, &object);
  const auto journal = standin::Journal();
  EXPECT_EQ(journal.size(), 1024u);
  EXPECT_EQ(journal.back(), "CoCreateInstance {60B78E88-EAD8-445C-9CFD-0B87F74EA6CD}");
}

TEST_F(StandinCom, RegisteringAClassAgainReplacesAndReleasesTheEarlierFactory) {
  CountingFactory first;
  CountingFactory second;
  ASSERT_TRUE(standin::RegisterClassObject(kTestClass, &first));
  ASSERT_TRUE(standin::RegisterClassObject(kTestClass, &second));
  EXPECT_EQ(first.references, 1u);
  void* object = nullptr;
  ASSERT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object), S_OK);
  EXPECT_EQ(first.created, 0);
  EXPECT_EQ(second.created, 1);
  EXPECT_FALSE(standin::RegisterClassObject(kTestClass, nullptr));
  standin::ClearClassTable();
  EXPECT_EQ(second.references, 1u);
}

}  // namespace
}  // namespace tavrin
