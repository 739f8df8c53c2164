// The main of the tests that show windows: a critical anywhere, or a warning from the program's
// own code, fails the test it comes in, though the test itself would pass.

#include "log_capture.h"

#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  tessaline::test::installLogWriter(true);
  const int result = RUN_ALL_TESTS();
  if (const int outside = tessaline::test::linesFailedOutsideTests()) {
    std::fprintf(stderr, "%d logged line(s) outside any test would each have failed one\n", outside);
    return 1;
  }
  return result;
}
