#include "platform/dataset/application_exception.h"

#include <gtest/gtest.h>

#include <exception>
#include <stdexcept>
#include <string>

#include "platform/dataset/errors.h"

namespace kolvex {
namespace {

// Whatever happens, nothing escapes: without a handler the message goes to
// standard error (the silent EAbort not even there), and a handler that
// fails in turn is reported the same way.
TEST(ApplicationExceptionTest, NothingEscapesWithOrWithoutTheProgramsHandler) {
  ::testing::internal::CaptureStderr();
  HandleApplicationException(std::make_exception_ptr(std::runtime_error("lost")));
  HandleApplicationException(std::make_exception_ptr(EAbort()));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "lost\n");

  std::string heard;
  SetApplicationExceptionHandler([&heard](std::exception_ptr Error) {
    try {
      std::rethrow_exception(Error);
    } catch (const std::exception& E) {
      heard = E.what();
    }
    throw std::runtime_error("the handler broke");
  });
  ::testing::internal::CaptureStderr();
  HandleApplicationException(std::make_exception_ptr(std::runtime_error("once")));
  SetApplicationExceptionHandler({});
  EXPECT_EQ(heard, "once");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "the handler broke\n");
}

}  // namespace
}  // namespace kolvex
