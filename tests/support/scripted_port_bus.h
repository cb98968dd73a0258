// ScriptedPortBus: a device on the stand-in PC's I/O bus that plays a script
// of port accesses, for testing a driver's exact register sequences.
//
// The script is the list of accesses the driver must make, in order: reads
// with the value the device answers, writes with the value the driver must
// write. Every access is compared with the next step; the first one that
// differs (another port, a read for a write, another value) is recorded with
// the step's number and name, and from then on every read answers FFh (so a
// driver's waits end: FFh has LSR's empty bits set and IIR's "nothing
// pending" bit). finished() then fails naming that step, or the first step
// left unused, and lists what the driver did. Ports outside the ranges are
// not this device's.
//
//   ScriptedPortBus bus({{0x3F8, 8}, {0x20, 2}, {0xA0, 2}});
//   bus.section("ierWritable")
//       .read(0x3F9, 0x0D, "IER")
//       .write(0x3F9, 0x00)
//       .read(0x3F9, 0x00, "IER read back")
//       .write(0x3F9, 0x0D, "IER put back");
//   EXPECT_TRUE(ierWritable(0x3F8));
//   EXPECT_TRUE(bus.finished());  // and the script is empty again
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "pc/cpu.h"
#include "pc/io_bus.h"

namespace test_support {

class ScriptedPortBus {
 public:
  struct Range {
    std::uint16_t first = 0;
    std::uint16_t count = 0;
  };

  explicit ScriptedPortBus(std::initializer_list<Range> ranges) {
    for (const Range& r : ranges) {
      registrations_.emplace_back(
          r.first, r.count, [this](std::uint16_t port) { return onRead(port); },
          [this](std::uint16_t port, std::uint8_t value) { onWrite(port, value); });
    }
  }
  ScriptedPortBus(const ScriptedPortBus&) = delete;
  ScriptedPortBus& operator=(const ScriptedPortBus&) = delete;

  // Names the steps added after it ("openPort", "handler"): failures say
  // "openPort step 4 (IER read back)". Step numbers count within a section.
  ScriptedPortBus& section(std::string name) {
    section_ = std::move(name);
    section_steps_ = 0;
    return *this;
  }

  // The driver reads `port` and gets `value`.
  ScriptedPortBus& read(std::uint16_t port, std::uint8_t value, std::string what = "") {
    return add(Step{false, port, value, label(what)});
  }
  // The driver writes `value` to `port`.
  ScriptedPortBus& write(std::uint16_t port, std::uint8_t value, std::string what = "") {
    return add(Step{true, port, value, label(what)});
  }

  // Success when every step was used and nothing else was accessed. Either
  // way the script, the section, the record of accesses and the failure are
  // cleared, so a test can go on with its next phase.
  testing::AssertionResult finished() {
    testing::AssertionResult result = testing::AssertionSuccess();
    if (!failure_.empty()) {
      result = testing::AssertionFailure() << failure_ << recent();
    } else if (next_ < steps_.size()) {
      result = testing::AssertionFailure()
               << "step " << steps_[next_].label << " not reached: expected "
               << describe(steps_[next_].write, steps_[next_].port, steps_[next_].value) << " ("
               << steps_.size() - next_ << " steps left)" << recent();
    }
    steps_.clear();
    next_ = 0;
    accesses_.clear();
    failure_.clear();
    section_.clear();
    section_steps_ = 0;
    return result;
  }

  // One access the driver made; a read's value is what it was answered.
  struct Access {
    bool write = false;
    std::uint16_t port = 0;
    std::uint8_t value = 0;
    bool interrupts_on = false;  // the CPU's interrupt flag at the access
  };
  // Every access since the last finished(), in order.
  const std::vector<Access>& accesses() const { return accesses_; }

 private:
  struct Step {
    bool write;
    std::uint16_t port;
    std::uint8_t value;
    std::string label;
  };

  static std::string hex(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%02Xh", value);
    return text;
  }
  static std::string describe(bool write, std::uint16_t port, std::uint8_t value) {
    return std::string(write ? "out " : "in ") + hex(port) + " = " + hex(value);
  }

  std::string label(const std::string& what) {
    ++section_steps_;
    std::string text = section_.empty() ? "" : section_ + " ";
    text += std::to_string(section_steps_);
    if (!what.empty()) text += " (" + what + ")";
    return text;
  }

  ScriptedPortBus& add(Step step) {
    steps_.push_back(std::move(step));
    return *this;
  }

  // The last accesses, for the failure message.
  std::string recent() const {
    constexpr std::size_t kShown = 12;
    std::string text = "\nlast accesses:";
    const std::size_t from = accesses_.size() > kShown ? accesses_.size() - kShown : 0;
    for (std::size_t i = from; i < accesses_.size(); ++i) {
      const Access& a = accesses_[i];
      text += "\n  " + describe(a.write, a.port, a.value);
    }
    return text;
  }

  // Matches an access against the next step; answers the step's value for
  // a matching read, FFh otherwise.
  std::uint8_t match(bool write, std::uint16_t port, std::uint8_t value) {
    const std::uint8_t answer = check(write, port, value);
    accesses_.push_back(Access{write, port, write ? value : answer, pc::interruptsEnabled()});
    return answer;
  }
  std::uint8_t check(bool write, std::uint16_t port, std::uint8_t value) {
    if (!failure_.empty()) return 0xFF;
    if (next_ >= steps_.size()) {
      failure_ = "unexpected " + describe(write, port, value) + " after the last step";
      return 0xFF;
    }
    const Step& step = steps_[next_];
    const bool same = step.write == write && step.port == port && (!write || step.value == value);
    if (!same) {
      failure_ = "step " + step.label + ": expected " +
                 (step.write ? describe(true, step.port, step.value)
                             : std::string("in ") + hex(step.port)) +
                 ", got " + (write ? describe(true, port, value) : "in " + hex(port));
      return 0xFF;
    }
    ++next_;
    return write ? 0 : step.value;
  }

  std::uint8_t onRead(std::uint16_t port) { return match(false, port, 0); }
  void onWrite(std::uint16_t port, std::uint8_t value) { match(true, port, value); }

  std::vector<pc::PortRegistration> registrations_;
  std::vector<Step> steps_;
  std::size_t next_ = 0;
  std::vector<Access> accesses_;
  std::string failure_;
  std::string section_;
  int section_steps_ = 0;
};

}  // namespace test_support
