// ScriptedLine: a host::Line that a test drives, for the UART model, the
// serial driver and the line filters. No descriptors, no clock: everything
// happens when the test says so.
//
// The test feeds what the caller sends (with line errors if it likes),
// holds the transmitter to fill rings, sets the modem inputs, and reads
// back what went out and what the UART asked of the line (settings, DTR,
// RTS, break, hang-up). A connected caller is the default: DCD, DSR and CTS
// on. hangUp() drops DCD, DSR and CTS as a real line does.
//
//   test_support::ScriptedLine line;
//   line.feed("AT\r");
//   ... the code under test pumps, receives, sends ...
//   EXPECT_EQ(line.takeSent(), "OK\r\n");
//   line.dropCarrier();
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/line.h"

namespace test_support {

class ScriptedLine : public host::Line {
 public:
  // --- What the test does ---

  // The caller sends these bytes (no line errors).
  void feed(std::string_view bytes) {
    for (char c : bytes) received_.push_back({static_cast<std::uint8_t>(c), 0});
    fed_since_pump_ = true;
  }
  // One byte with line errors (host::line_error bits).
  void feed(std::uint8_t byte, std::uint8_t errors) {
    received_.push_back({byte, errors});
    fed_since_pump_ = true;
  }
  // While held, readyToSend() is false (a full transmitter).
  void holdTransmitter(bool held) { held_ = held; }
  void setModemInputs(host::ModemInputs inputs) {
    inputs_ = inputs;
    fed_since_pump_ = true;
  }
  void dropCarrier() {
    inputs_.dcd = false;
    fed_since_pump_ = true;
  }
  // What hostSettings() answers (nothing by default, as for a socket).
  void setHostSettings(std::optional<host::LineSettings> settings) { host_settings_ = settings; }

  // --- What the test reads back ---

  // Everything sent, in order, since the last takeSent().
  const std::string& sent() const { return sent_; }
  std::string takeSent() {
    std::string out;
    out.swap(sent_);
    return out;
  }
  // Bytes fed and not taken by receive() yet.
  std::size_t unreadBytes() const { return received_.size(); }
  // The last settings pushed, and every push in order.
  std::optional<host::LineSettings> settings() const {
    if (settings_history_.empty()) return std::nullopt;
    return settings_history_.back();
  }
  const std::vector<host::LineSettings>& settingsHistory() const { return settings_history_; }
  bool dtr() const { return dtr_; }
  bool rts() const { return rts_; }
  bool breakOn() const { return break_on_; }
  bool hungUp() const { return hung_up_; }
  int pumpCalls() const { return pump_calls_; }
  int modemControlCalls() const { return modem_control_calls_; }

  // --- host::Line ---

  // True when something was fed or the inputs changed since the last pump.
  bool pump() override {
    ++pump_calls_;
    const bool moved = fed_since_pump_;
    fed_since_pump_ = false;
    return moved;
  }
  std::optional<host::ReceivedByte> receive() override {
    if (received_.empty()) return std::nullopt;
    const host::ReceivedByte b = received_.front();
    received_.pop_front();
    return b;
  }
  bool readyToSend() override { return !held_; }
  void send(std::uint8_t byte) override { sent_.push_back(static_cast<char>(byte)); }
  void setModemControl(bool dtr, bool rts) override {
    ++modem_control_calls_;
    dtr_ = dtr;
    rts_ = rts;
  }
  host::ModemInputs modemInputs() override { return inputs_; }
  void setSettings(const host::LineSettings& settings) override {
    settings_history_.push_back(settings);
  }
  std::optional<host::LineSettings> hostSettings() const override { return host_settings_; }
  void setBreak(bool on) override { break_on_ = on; }
  void hangUp() override {
    hung_up_ = true;
    inputs_.dcd = inputs_.dsr = inputs_.cts = false;
  }

 private:
  std::deque<host::ReceivedByte> received_;
  std::string sent_;
  host::ModemInputs inputs_{true, true, true, false};
  std::optional<host::LineSettings> host_settings_;
  std::vector<host::LineSettings> settings_history_;
  bool held_ = false;
  bool dtr_ = false;
  bool rts_ = false;
  bool break_on_ = false;
  bool hung_up_ = false;
  bool fed_since_pump_ = false;
  int pump_calls_ = 0;
  int modem_control_calls_ = 0;
};

}  // namespace test_support
