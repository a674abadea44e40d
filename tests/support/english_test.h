#pragma once

// A test that starts in English and gives back the language it found.

#include <gtest/gtest.h>

#include "texts/app_strings.h"

namespace talvoren::test {

class EnglishTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = S::ko();
    S::setKo(false);
  }
  void TearDown() override { S::setKo(saved_); }

 private:
  bool saved_ = false;
};

}  // namespace talvoren::test
