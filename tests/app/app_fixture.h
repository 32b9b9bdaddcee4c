// Shared by the front end's tests: a clean process state per test, and
// argument vectors built from strings.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "app/logging/record_log.h"
#include "app/logging/settings.h"
#include "app/options.h"
#include "support/temp_dir.h"

// Each test runs in a fresh temporary directory (the ini file's default
// name is relative to it) and starts and ends with the process-wide
// settings, the RecordLog name and the option scanner as at process start.
class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    ResetProcessState();
  }
  void TearDown() override {
    ResetProcessState();
    std::filesystem::current_path(previous_);
  }
  static void ResetProcessState() {
    ResetProcessSettings();
    SetRecordLogName(std::nullopt);
    ResetCommandLineScanner();
  }

  // A file of the fixtures directory beside this header.
  static std::string Fixture(const std::string& name) {
    return (std::filesystem::path(__FILE__).parent_path() / "fixtures" / name).string();
  }

  TempDir dir_;
  std::filesystem::path previous_;
};

// An argument vector whose first element is the program name.
class Args {
 public:
  Args(std::initializer_list<std::string> args) : Args(std::vector<std::string>(args)) {}
  explicit Args(std::vector<std::string> args) : strings_(std::move(args)) {
    strings_.insert(strings_.begin(), "sorvenel");
    for (const std::string& s : strings_) pointers_.push_back(s.c_str());
    pointers_.push_back(nullptr);
  }
  Args(const Args&) = delete;  // pointers_ point into strings_
  Args& operator=(const Args&) = delete;
  int argc() const { return static_cast<int>(strings_.size()); }
  const char* const* argv() const { return pointers_.data(); }
  // The arguments after the program name, for messages.
  std::string Text() const {
    std::string text;
    for (std::size_t i = 1; i < strings_.size(); ++i) text += (i > 1 ? " " : "") + strings_[i];
    return text;
  }

 private:
  std::vector<std::string> strings_;
  std::vector<const char*> pointers_;
};
