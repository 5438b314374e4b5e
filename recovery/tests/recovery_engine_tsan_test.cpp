// The recovery engine's interface called from several threads while its save thread writes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/MessageHelpers.h"
#include "platform/base/clock.h"
#include "platform/win/paths.h"
#include "platform/win/tests/test_root.h"
#include "platform/zqcore/msgbus.h"
#include "platform/zqcore/zqcore.h"
#include "recovery/RecoveryEngine.h"

namespace {

TEST(RecoveryEngineThreads, InterfaceCallsFromManyThreadsWhileTheSaveThreadWrites) {
  const std::string root = qxtest::MakeTempDir("recovery-tsan");
  qx::SetMachineRoot(qx::WidePath(root));
  qx::UseRealClock();
  CRecoveryEngine::ResetSaveClockForTesting();
  {
    IRecoveryEnginePtr engine;
    ASSERT_EQ(CreateRecoveryEngineObject(nullptr, IID_IRecoveryEngine, reinterpret_cast<void**>(&engine)), S_OK);
    auto* impl = static_cast<CRecoveryEngine*>(engine.GetInterfacePtr());
    impl->DoLoadRecoveryData(L"dodaveroalice");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([engine, t] {
        for (int i = 0; i < 200; ++i) {
          const _bstr_t id((L"c" + std::to_wstring(t) + L"_" + std::to_wstring(i % 7)).c_str());
          engine->AddContact(id);
          CIMTextMessageVector* v = new CIMTextMessageVector();
          CIMTextMessage m;
          m.time = 1000 + i;
          v->messages.push_back(m);
          IUnknownPtr messages(static_cast<IUnknown*>(v), false);
          engine->AddMsgInfo(id, (i % 3) ? VARIANT_FALSE : VARIANT_TRUE, messages);
          VARIANT_BOOL pending = VARIANT_FALSE;
          engine->IsQueryRecovery(&pending);
          ULONGLONG read = 0;
          engine->GetLastReadMsgTime(id, &read);
          if (i % 50 == 0) engine->SnapShot(VARIANT_TRUE);
          if (i % 60 == 0) engine->Save();
          if (i % 5 == 0) engine->DeleteContact(id);
        }
      });
    }
    // Writes from outside the save thread race with it.
    for (uint64_t n = 1000; n < 1010; ++n) impl->Save2File(L"dodaveroalice", impl->GetMsgInfoForTesting(), n);
    for (auto& th : threads) th.join();
    impl->OnPrelogout(nullptr, 0);
  }  // the destructor stops and joins the save thread
  qx::zqcore::ResetForTesting();
  qx::SetMachineRoot(L"");
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
}

}  // namespace
