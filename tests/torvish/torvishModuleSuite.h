// A test suite whose tests share one Torvish module loaded through the
// standalone host, unloaded (its exit functions run) after the last test.
#ifndef TORVISH_TESTS_TORVISH_MODULE_SUITE_H
#define TORVISH_TESTS_TORVISH_MODULE_SUITE_H

#include <gtest/gtest.h>

#include "testHost.h"

class TorvishModuleSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { module = new testhost::Module(TORVISH_MODULE_PATH); }
  static void TearDownTestSuite() {
    delete module;
    module = nullptr;
  }
  static inline testhost::Module* module = nullptr;
};

#endif
