// Each test binary links gtest_main; this file only keeps a target valid while it has no tests.
