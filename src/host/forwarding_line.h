// ForwardingLine: a Line that wraps another and forwards every call to it,
// the base of the filters (telnet, rlogin, UTF-8), which override only what
// they change.
//
//   class Upper final : public host::ForwardingLine {
//    public:
//     using ForwardingLine::ForwardingLine;
//     void send(std::uint8_t b) override { inner().send(std::toupper(b)); }
//   };
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "host/line.h"

namespace host {

class ForwardingLine : public Line {
 public:
  explicit ForwardingLine(std::unique_ptr<Line> inner) : inner_(std::move(inner)) {}

  bool pump() override { return inner_->pump(); }
  std::optional<ReceivedByte> receive() override { return inner_->receive(); }
  bool readyToSend() override { return inner_->readyToSend(); }
  void send(std::uint8_t byte) override { inner_->send(byte); }
  void setModemControl(bool dtr, bool rts) override { inner_->setModemControl(dtr, rts); }
  ModemInputs modemInputs() override { return inner_->modemInputs(); }
  void setSettings(const LineSettings& settings) override { inner_->setSettings(settings); }
  std::optional<LineSettings> hostSettings() const override { return inner_->hostSettings(); }
  void setBreak(bool on) override { inner_->setBreak(on); }
  void hangUp() override { inner_->hangUp(); }
  bool awaitingCaller() const override { return inner_->awaitingCaller(); }
  std::string listeningAddress() const override { return inner_->listeningAddress(); }
  std::string peerAddress() const override { return inner_->peerAddress(); }
  int waitFd() const override { return inner_->waitFd(); }
  bool wantsWritable() const override { return inner_->wantsWritable(); }
  std::int64_t nextDeadlineUs() const override { return inner_->nextDeadlineUs(); }
  bool outputQueued() const override { return inner_->outputQueued(); }
  void finish() override { inner_->finish(); }

 protected:
  // The wrapped line.
  Line& inner() { return *inner_; }
  const Line& inner() const { return *inner_; }

 private:
  std::unique_ptr<Line> inner_;
};

}  // namespace host
