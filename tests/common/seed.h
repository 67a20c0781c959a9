// The seeds of the tests' random inputs, drawn in one place: each test names a
// fixed seed of its own, which it gets unchanged by default; VORN_TEST_SEED=<n>
// (decimal or 0x hex) mixes n into every one of them, so that a run sees other
// inputs. A test that fails prints the seeds it drew and the setting that
// repeats them.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace test_seed_detail {

struct base_t {
  bool set = false;
  unsigned long long value = 0;
  std::string text;  // as given
};

inline const base_t& base() {
  static const base_t b = [] {
    base_t r;
    const char* env = std::getenv("VORN_TEST_SEED");
    if (env == nullptr || *env == '\0') return r;
    char* end = nullptr;
    errno = 0;
    r.value = std::strtoull(env, &end, 0);
    if (errno != 0 || *end != '\0' || *env == '-') {
      std::fprintf(stderr, "VORN_TEST_SEED=%s is not a whole number\n", env);
      std::exit(2);
    }
    r.set = true;
    r.text = env;
    return r;
  }();
  return b;
}

inline unsigned long long splitmix64(unsigned long long x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// Prints, after a failed test, the seeds it drew.
class listener_t : public testing::EmptyTestEventListener {
 public:
  void record(unsigned long long seed) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (seeds_.size() < kShown) seeds_.push_back(seed);
    drawn_++;
  }
  void OnTestEnd(const testing::TestInfo& info) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (info.result() != nullptr && info.result()->Failed() && drawn_ > 0) {
      std::string seeds;
      for (unsigned long long s : seeds_) {
        char buf[24];
        std::snprintf(buf, sizeof buf, " %#llx", s);
        seeds += buf;
      }
      if (drawn_ > seeds_.size()) seeds += " and " + std::to_string(drawn_ - seeds_.size()) + " more";
      const std::string setting = base().set ? "VORN_TEST_SEED=" + base().text : "VORN_TEST_SEED unset";
      std::printf("[   SEED   ] %s.%s drew the seeds%s with %s; the same setting repeats them\n",
                  info.test_suite_name(), info.name(), seeds.c_str(), setting.c_str());
      std::fflush(stdout);
    }
    seeds_.clear();
    drawn_ = 0;
  }

 private:
  static constexpr size_t kShown = 8;
  std::mutex mutex_;
  std::vector<unsigned long long> seeds_;
  size_t drawn_ = 0;
};

// Installed on the first seed drawn; the test framework owns it from then on.
inline listener_t& listener() {
  static listener_t* const l = [] {
    auto* made = new listener_t;
    testing::UnitTest::GetInstance()->listeners().Append(made);
    return made;
  }();
  return *l;
}

}  // namespace test_seed_detail

// The seed for random inputs whose fixed seed is `fixed`: `fixed` itself, or
// mixed with VORN_TEST_SEED when that is set.
inline unsigned long long test_seed(unsigned long long fixed) {
  const test_seed_detail::base_t& b = test_seed_detail::base();
  const unsigned long long seed = b.set ? test_seed_detail::splitmix64(fixed ^ test_seed_detail::splitmix64(b.value))
                                        : fixed;
  test_seed_detail::listener().record(seed);
  return seed;
}
