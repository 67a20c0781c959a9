// A fixture that runs each test in a fresh scratch directory (the program works
// with relative file names), and the capture of what a call prints.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "common/scratch_files.h"

class TempDirTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_scratch_dir();
    old_dir_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    std::filesystem::current_path(old_dir_);
    remove_tree(dir_);
  }
  std::filesystem::path dir_;
  std::filesystem::path old_dir_;
};

// Everything the call prints on stdout.
inline std::string captured_stdout(const std::function<void()>& call) {
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  call();
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}
