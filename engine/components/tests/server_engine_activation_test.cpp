// A server engine starts only with a server object: without one it raises a
// clear engine error and stays inactive; with one the front serves it until
// the engine stops.
#include <gtest/gtest.h>

#include "engine/components/session/engine_instance.h"
#include "engine/core/database/server_front.h"
#include "engine/core/tests/raised_error.h"

namespace kolvex {
namespace {

class ServerEngineActivationTest : public ::testing::Test {
 protected:
  void TearDown() override {
    Instance.SetActive(false);
    Instance.SetDefaults();
    SetServerObjectFactory({});
  }
  TKolvexEngineInstance& Instance = GetEngineInstance();
};

TEST_F(ServerEngineActivationTest, ServerEngineWithoutServerObjectStaysInactive) {
  Instance.SetActive(false);
  Instance.SetEngineType(etServer);
  SetServerObjectFactory({});
  EXPECT_EQ(testing::ErrorOf([&] { Instance.SetActive(true); }), KOLVEX_REMOTEUNKNOWN);
  EXPECT_FALSE(Instance.Active());
  EXPECT_FALSE(GetServerFront().IsServer());

  // A client engine needs none.
  Instance.SetEngineType(etClient);
  Instance.SetActive(true);
  EXPECT_TRUE(Instance.Active());
  EXPECT_FALSE(GetServerFront().IsServer());
}

}  // namespace
}  // namespace kolvex
