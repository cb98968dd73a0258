// What the line filters leave alone: the modem lines, settings, break,
// hang-up, the end and the idle wait's questions reach the line under them
// and its answers come back, whichever filter (or stack of filters) is on
// top. (The WebSocket filter holds a hang-up back until its close frame
// has left, which its own test shows.)
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host/line.h"
#include "host/rlogin_filter.h"
#include "host/telnet_filter.h"
#include "host/utf8_filter.h"
#include "host/websocket_filter.h"

namespace host {
namespace {

// A line that records what it was asked to do and answers every question
// with a value no default gives.
class RecordingLine final : public Line {
 public:
  struct Record {
    bool dtr = false, rts = false;
    std::optional<LineSettings> settings;
    bool break_on = false;
    bool hung_up = false;
    bool finished = false;
  };
  explicit RecordingLine(Record& record) : record_(record) {}

  bool pump() override { return false; }
  std::optional<ReceivedByte> receive() override { return std::nullopt; }
  bool readyToSend() override { return false; }
  void send(std::uint8_t) override {}
  void setModemControl(bool dtr, bool rts) override {
    record_.dtr = dtr;
    record_.rts = rts;
  }
  // No carrier, so the telnet filter offers nothing.
  ModemInputs modemInputs() override { return {false, true, true, true}; }
  void setSettings(const LineSettings& settings) override { record_.settings = settings; }
  std::optional<LineSettings> hostSettings() const override {
    return LineSettings{2400, 7, 2, 'E'};
  }
  void setBreak(bool on) override { record_.break_on = on; }
  void hangUp() override { record_.hung_up = true; }
  void finish() override { record_.finished = true; }
  bool awaitingCaller() const override { return true; }
  std::string listeningAddress() const override { return "127.0.0.1:2323"; }
  std::string peerAddress() const override { return "192.0.2.1"; }
  int waitFd() const override { return 42; }
  bool wantsWritable() const override { return true; }
  std::int64_t nextDeadlineUs() const override { return 123456; }
  bool outputQueued() const override { return true; }

 private:
  // A reference, so the record must outlive the line and whatever filter owns it.
  Record& record_;
};

TEST(LineFilters, PassTheLineUnderThemThrough) {
  using Wrap = std::function<std::unique_ptr<Line>(std::unique_ptr<Line>)>;
  const Wrap telnet = [](std::unique_ptr<Line> l) {
    return std::make_unique<TelnetFilter>(std::move(l));
  };
  const Wrap rlogin = [](std::unique_ptr<Line> l) {
    return std::make_unique<RloginFilter>(std::move(l));
  };
  const Wrap utf8 = [](std::unique_ptr<Line> l) {
    return std::make_unique<Utf8Filter>(std::move(l));
  };
  const Wrap websocket = [](std::unique_ptr<Line> l) {
    return std::make_unique<WebSocketFilter>(std::move(l));
  };
  struct Row {
    const char* name;
    Wrap wrap;
    bool hangs_up_at_once = true;
  } rows[] = {
      {"telnet", telnet},
      {"rlogin", rlogin},
      {"utf8", utf8},
      {"utf8 over telnet", [&](std::unique_ptr<Line> l) { return utf8(telnet(std::move(l))); }},
      {"utf8 over rlogin", [&](std::unique_ptr<Line> l) { return utf8(rlogin(std::move(l))); }},
      {"utf8 over websocket",
       [&](std::unique_ptr<Line> l) { return utf8(websocket(std::move(l))); }, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RecordingLine::Record record;
    std::unique_ptr<Line> line = row.wrap(std::make_unique<RecordingLine>(record));

    line->setModemControl(true, false);
    line->setSettings(LineSettings{9600, 8, 1, 'N'});
    line->setBreak(true);
    EXPECT_TRUE(record.dtr);
    EXPECT_FALSE(record.rts);
    EXPECT_EQ(record.settings, (LineSettings{9600, 8, 1, 'N'}));
    EXPECT_TRUE(record.break_on);

    EXPECT_FALSE(line->readyToSend());
    EXPECT_EQ(line->modemInputs(), (ModemInputs{false, true, true, true}));
    EXPECT_EQ(line->hostSettings(), (LineSettings{2400, 7, 2, 'E'}));
    EXPECT_TRUE(line->awaitingCaller());
    EXPECT_EQ(line->listeningAddress(), "127.0.0.1:2323");
    EXPECT_EQ(line->peerAddress(), "192.0.2.1");
    EXPECT_EQ(line->waitFd(), 42);
    EXPECT_TRUE(line->wantsWritable());
    EXPECT_EQ(line->nextDeadlineUs(), 123456) << "nothing is held, so the inner deadline";
    EXPECT_TRUE(line->outputQueued());

    line->finish();
    EXPECT_TRUE(record.finished);
    line->hangUp();
    EXPECT_EQ(record.hung_up, row.hangs_up_at_once);
  }
}

}  // namespace
}  // namespace host
