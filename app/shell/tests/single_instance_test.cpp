#include "app/shell/single_instance.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <gtest/gtest.h>

#include "app/base/tests/shell_test_data.h"

namespace kestrova {
namespace {

// Each TSingleInstance opens the lock file anew, and the lock belongs to
// that open file, so two of them in one process meet as two processes would.
TEST(SingleInstanceTest, OneCopyPerExecutablePathUntilItEnds) {
  kolvex::testing::TempDirectory folder;
  int firstAsked = 0;
  auto first = std::make_unique<TSingleInstance>(folder.path(), "/opt/a/kestrova");
  ASSERT_FALSE(first->CheckPreviousInstance());
  first->SetShowRequest([&] { ++firstAsked; });

  TSingleInstance sameFile(folder.path(), "/opt/a/kestrova");
  EXPECT_TRUE(sameFile.CheckPreviousInstance());
  const QDeadlineTimer deadline(5000);
  while (firstAsked == 0 && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  EXPECT_EQ(firstAsked, 1);

  TSingleInstance otherFolder(folder.path(), "/opt/b/kestrova");
  EXPECT_FALSE(otherFolder.CheckPreviousInstance());

  first.reset();
  TSingleInstance afterFirst(folder.path(), "/opt/a/kestrova");
  EXPECT_FALSE(afterFirst.CheckPreviousInstance());
  EXPECT_NE(InstanceName("/opt/a/kestrova"), InstanceName("/opt/b/kestrova"));
}

}  // namespace
}  // namespace kestrova
