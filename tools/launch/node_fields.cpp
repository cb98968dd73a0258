/*
 * Builds two tables that let a tool read and write the node records by field name and text. Four
 * factory templates wrap a getter and a setter of a record into a pair of closures: one turns the
 * stored value into text, the other parses and checks text before it calls the setter, so a
 * refused value never reaches the record. Each table is built on first use and then shared for the
 * rest of the program. The starting records are filled through the setters directly, without
 * passing through these checks.
 */
#include "launch/node_fields.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <type_traits>

#include "tool_support.h"

namespace tools {

namespace {

using records::DoorInfo;
using records::NodeConfig;

// The capacity comes from the type the getter returns, so that type needs a kCapacity constant and
// a str() method. Because std::invoke makes the calls, a member function pointer and a lambda both
// serve as get and set.
template <typename Record, typename Get, typename Set>
NodeField<Record> textField(std::string name, Get get, Set set) {
  using Text = std::decay_t<std::invoke_result_t<Get, const Record&>>;
  constexpr std::size_t kCapacity = Text::kCapacity;
  return {std::move(name), "a text of at most " + std::to_string(kCapacity) + " characters",
          [get](const Record& r) { return std::invoke(get, r).str(); },
          [set](Record& r, std::string_view value) -> std::optional<std::string> {
            // A text of exactly kCapacity bytes is stored; one byte more is refused whole rather
            // than cut short.
            if (value.size() > kCapacity) {
              return "'" + std::string(value) + "' has " + std::to_string(value.size()) +
                     " characters; the field holds " + std::to_string(kCapacity);
            }
            std::invoke(set, r, value);
            return std::nullopt;
          }};
}

// A whole number field; `fits` tells the values it takes, `accepts` says
// which in words.
template <typename Record, typename Get, typename Set>
NodeField<Record> numberField(std::string name, Get get, Set set, std::int64_t low,
                              std::int64_t high, std::string accepts = {},
                              std::function<bool(std::int64_t)> fits = {}) {
  using Value = std::decay_t<std::invoke_result_t<Get, const Record&>>;
  if (accepts.empty()) accepts = std::to_string(low) + ".." + std::to_string(high);
  // An empty std::function throws when called, so the plain range test fills in when the caller
  // gives no rule. A caller's own rule replaces the range entirely: low and high then take no part
  // in the check, and the words in accepts must be kept in step with it by hand.
  if (!fits) fits = [low, high](std::int64_t v) { return v >= low && v <= high; };
  // The name can be moved, but accepts must be copied: the initialisers run left to right, and the
  // assign closure captures accepts after this point.
  return {std::move(name), accepts,
          [get](const Record& r) { return std::to_string(std::invoke(get, r)); },
          [set, fits, accepts](Record& r, std::string_view text) -> std::optional<std::string> {
            const std::optional<std::int64_t> value = parseInteger(text);
            if (!value) return "'" + std::string(text) + "' is not a whole number";
            // For securityLevel, 256 parses but fails 0..255, and the answer is "256 does not fit:
            // the field takes 0..255".
            if (!fits(*value))
              return std::string(text) + " does not fit: the field takes " + accepts;
            // The cast checks nothing itself, so the values that fits lets through must all be
            // representable in the type the getter returns.
            std::invoke(set, r, static_cast<Value>(*value));
            return std::nullopt;
          }};
}

template <typename Record, typename Get, typename Set>
NodeField<Record> flagField(std::string name, Get get, Set set) {
  return {std::move(name), "0 or 1",
          [get](const Record& r) { return std::string(std::invoke(get, r) ? "1" : "0"); },
          [set](Record& r, std::string_view text) -> std::optional<std::string> {
            // The comparison is exact: "01", "true" and an empty text are all refused.
            if (text != "0" && text != "1") return "'" + std::string(text) + "' is not 0 or 1";
            std::invoke(set, r, text == "1");
            return std::nullopt;
          }};
}

// No range is applied here: whatever number parseReal yields goes to the setter, and only a text
// it cannot read is refused.
template <typename Record, typename Get, typename Set>
NodeField<Record> realField(std::string name, Get get, Set set) {
  return {std::move(name), "a real number",
          [get](const Record& r) { return realText(std::invoke(get, r)); },
          [set](Record& r, std::string_view text) -> std::optional<std::string> {
            const std::optional<double> value = parseReal(text);
            if (!value) return "'" + std::string(text) + "' is not a real number";
            std::invoke(set, r, *value);
            return std::nullopt;
          }};
}

// The limits are held in 64 bits so that the comparison is too: 2147483648 is parsed as it stands
// and refused, instead of wrapping to a negative number.
constexpr std::int64_t kInt32Low = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kInt32High = std::numeric_limits<std::int32_t>::max();
// The speeds the serial layer sets (its divisor clock is 115200); 0 leaves
// the UART's speed as it is.
constexpr std::int64_t kSlowestBaud = 110;
constexpr std::int64_t kFastestBaud = 115200;

std::vector<ConfigField> makeConfigFields() {
  using C = NodeConfig;
  std::vector<ConfigField> fields = {
      textField<C>("doorDirectory", &C::doorDirectory, &C::setDoorDirectory),
      textField<C>("captureDirectory", &C::captureDirectory, &C::setCaptureDirectory),
      numberField<C>("comIrq", &C::comIrq, &C::setComIrq, 0, 15),
      textField<C>("comVectorText", &C::comVectorText, &C::setComVectorText),
      textField<C>("comAddressText", &C::comAddressText, &C::setComAddressText),
      numberField<C>("comPort", &C::comPort, &C::setComPort, 1, 8),
      numberField<C>("barForeground", &C::barForeground, &C::setBarForeground, 0, 15),
      numberField<C>("barBackground", &C::barBackground, &C::setBarBackground, 0, 15),
      numberField<C>("barAlertForeground", &C::barAlertForeground, &C::setBarAlertForeground, 0,
                     15),
      flagField<C>("localColourOff", &C::localColourOff, &C::setLocalColourOff),
  };
  // The macros are numbered from 0 and follow the fixed fields. Both lambdas capture i by value
  // because they live on in the table long after the loop variable is gone.
  for (std::size_t i = 0; i < C::kSysopMacroCount; ++i) {
    fields.push_back(textField<C>(
        "sysopMacro" + std::to_string(i), [i](const C& c) { return c.sysopMacro(i); },
        [i](C& c, std::string_view v) { c.setSysopMacro(i, v); }));
  }
  return fields;
}

std::vector<DoorInfoField> makeDoorInfoFields() {
  using D = DoorInfo;
  return {
      textField<D>("callerName", &D::callerName, &D::setCallerName),
      textField<D>("callerDetail", &D::callerDetail, &D::setCallerDetail),
      textField<D>("conferenceAccess", &D::conferenceAccess, &D::setConferenceAccess),
      numberField<D>("pageLength", &D::pageLength, &D::setPageLength, 0, 255),
      numberField<D>("securityLevel", &D::securityLevel, &D::setSecurityLevel, 0, 255),
      numberField<D>("uploadCount", &D::uploadCount, &D::setUploadCount, kInt32Low, kInt32High),
      numberField<D>("downloadCount", &D::downloadCount, &D::setDownloadCount, kInt32Low,
                     kInt32High),
      realField<D>("uploadAmount", &D::uploadAmount, &D::setUploadAmount),
      realField<D>("downloadAmount", &D::downloadAmount, &D::setDownloadAmount),
      numberField<D>("secondsLeft", &D::secondsLeft, &D::setSecondsLeft, kInt32Low, kInt32High),
      flagField<D>("sysopChatted", &D::sysopChatted, &D::setSysopChatted),
      flagField<D>("carrierLost", &D::carrierLost, &D::setCarrierLost),
      flagField<D>("flagS", &D::flagS, &D::setFlagS),
      flagField<D>("flagC", &D::flagC, &D::setFlagC),
      flagField<D>("statusBarShown", &D::statusBarShown, &D::setStatusBarShown),
      flagField<D>("captureOn", &D::captureOn, &D::setCaptureOn),
      flagField<D>("flagF", &D::flagF, &D::setFlagF),
      flagField<D>("pageAlert", &D::pageAlert, &D::setPageAlert),
      textField<D>("terminalMode", &D::terminalMode, &D::setTerminalMode),
      flagField<D>("localMode", &D::localMode, &D::setLocalMode),
      textField<D>("messageDirectory", &D::messageDirectory, &D::setMessageDirectory),
      numberField<D>(
          "baudRate", &D::baudRate, &D::setBaudRate, 0, kFastestBaud,
          "0 or " + std::to_string(kSlowestBaud) + ".." + std::to_string(kFastestBaud),
          [](std::int64_t v) { return v == 0 || (v >= kSlowestBaud && v <= kFastestBaud); }),
  };
}

}  // namespace

const std::vector<ConfigField>& nodeConfigFields() {
  // Initialised once, even when threads race to the first call. The vector is never changed
  // afterwards, so a pointer that findField returns into it stays good until the program's static
  // objects are destroyed.
  static const std::vector<ConfigField> fields = makeConfigFields();
  return fields;
}

const std::vector<DoorInfoField>& doorInfoFields() {
  static const std::vector<DoorInfoField> fields = makeDoorInfoFields();
  return fields;
}

NodeRecords defaultNodeRecords(std::string_view dos_directory) {
  NodeRecords r;
  r.config.setDoorDirectory(dos_directory);
  r.config.setCaptureDirectory(dos_directory);
  r.config.setComPort(1);
  r.config.setBarForeground(15);       // white
  r.config.setBarBackground(1);        // on blue
  r.config.setBarAlertForeground(14);  // yellow while the caller pages
  // The indexes match the sysopMacro0 and sysopMacro10 fields, which are the first Shift and the
  // first Ctrl key.
  r.config.setSysopMacro(0, "@X0EHello from your sysop!@X07");
  r.config.setSysopMacro(10, "@X0AThanks for calling.@X07");
  r.info.setCallerName("Demo Caller");
  r.info.setCallerDetail("Somewhere, Earth");
  r.info.setConferenceAccess("all");
  r.info.setPageLength(23);
  r.info.setSecurityLevel(20);
  r.info.setSecondsLeft(3600);
  r.info.setStatusBarShown(true);
  r.info.setTerminalMode("ANS");
  r.info.setLocalMode(true);
  r.info.setMessageDirectory(dos_directory);
  // A speed the baudRate field would also accept, since it lies within 110..115200.
  r.info.setBaudRate(38400);
  return r;
}

}  // namespace tools
