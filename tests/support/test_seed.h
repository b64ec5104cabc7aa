// The seed of a random test: a fresh one on every run, or the one SONDREL_TEST_SEED names, so
// that a failure seen once can be run again as it was. The seed is printed when it is drawn (a
// crash prints no trace) and added to every failure while it lives.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <source_location>

namespace sondrel_test {

inline constexpr const char* kSeedVariable = "SONDREL_TEST_SEED";

class Seed {
  public:
    // SONDREL_TEST_SEED when it is set and not empty, else one from std::random_device.
    explicit Seed(std::source_location where = std::source_location::current());
    Seed(const Seed&) = delete;
    Seed& operator=(const Seed&) = delete;

    [[nodiscard]] std::uint32_t value() const { return value_; }

  private:
    std::uint32_t value_;
    ::testing::ScopedTrace trace_; // after value_: it names it
};

} // namespace sondrel_test
