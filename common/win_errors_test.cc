/*
 * Checks the translation of C++ error codes into Win32 numbers, for the library's generic category
 * by a table and for the system category with one number per platform.
 */
#include "common/win_errors.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace kovan {
namespace {

// The C++ library reports errno values; reported as they are they would
// read as other Win32 errors (EAGAIN, 11, is ERROR_BAD_FORMAT).
TEST(Win32ErrorOf, LibraryErrnoBecomesTheWin32ErrorOfTheSameMeaning) {
  // The last row, argument_out_of_domain, has no translation of its own and must fall through to
  // the general failure.
  const struct {
    std::errc errc;
    uint32_t win32;
  } cases[] = {
      {std::errc::resource_unavailable_try_again, kErrorNotEnoughMemory},
      {std::errc::not_enough_memory, kErrorNotEnoughMemory},
      {std::errc::invalid_argument, kErrorInvalidParameter},
      {std::errc::permission_denied, kErrorAccessDenied},
      {std::errc::operation_not_permitted, kErrorAccessDenied},
      {std::errc::no_such_file_or_directory, kErrorFileNotFound},
      {std::errc::broken_pipe, kErrorBrokenPipe},
      {std::errc::timed_out, kErrorTimeout},
      {std::errc::argument_out_of_domain, kErrorGenFailure},
  };
  for (const auto& c : cases) {
    const std::error_code code = std::make_error_code(c.errc);
    EXPECT_EQ(Win32ErrorOf(code), c.win32) << code.message();
  }
  // A default error_code is the value 0 of the system category, so on Windows this goes through
  // the early return for that category.
  EXPECT_EQ(Win32ErrorOf(std::error_code()), kErrorSuccess);
}

TEST(Win32ErrorOf, SystemCategoryIsThePlatformsOwnNumber) {
#ifdef _WIN32
  // 1450 has no entry in the translation, so it can come back only if passed on unchanged.
  EXPECT_EQ(Win32ErrorOf(std::error_code(1450, std::system_category())), 1450u);  // ERROR_NO_SYSTEM_RESOURCES
#else
  EXPECT_EQ(Win32ErrorOf(std::error_code(EAGAIN, std::system_category())), kErrorNotEnoughMemory);
#endif
}

}  // namespace
}  // namespace kovan
