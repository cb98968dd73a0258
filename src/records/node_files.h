// The BBS's two node records: NodeConfig (CONFIG.<node>, 10000 bytes) and
// DoorInfo (QVDOOR.<node>, 1453 bytes).
//
// Each record is the file's bytes, read and written whole. Every field the
// door uses has a named accessor at its fixed offset; every other byte
// belongs to the BBS and goes back exactly as it was read. Texts are
// counted strings; a text field whose room runs to the next field gets the
// capacity of that room (at most 255).
//
//   DoorInfo info;
//   info.setSecondsLeft(3600);
//   info.secondsLeft() == 3600 && base::getInt32(info.bytes, 368) == 3600
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/counted_string.h"
#include "base/record_fields.h"

namespace records {

struct NodeConfig : base::Record<10000> {
  static constexpr std::size_t kDoorDirectory = 174;
  static constexpr std::size_t kCaptureDirectory = 723;
  static constexpr std::size_t kComIrq = 845;
  static constexpr std::size_t kComVectorText = 846;
  static constexpr std::size_t kComAddressText = 850;
  static constexpr std::size_t kComPort = 857;
  static constexpr std::size_t kBarForeground = 1546;
  static constexpr std::size_t kBarBackground = 1547;
  static constexpr std::size_t kBarAlertForeground = 1548;
  static constexpr std::size_t kLocalColourOff = 1553;
  static constexpr std::size_t kSysopMacros = 2313;
  static constexpr std::size_t kSysopMacroCount = 20;
  static constexpr std::size_t kSysopMacroSize = 66;

  using DirectoryText = base::CountedString<255>;
  using CaptureDirectoryText = base::CountedString<121>;  // room up to comIrq
  using MacroText = base::CountedString<65>;

  // Directory of QVDOOR.<node>, without a trailing backslash.
  DirectoryText doorDirectory() const { return base::getString<255>(bytes, kDoorDirectory); }
  void setDoorDirectory(std::string_view v) { base::putString<255>(bytes, kDoorDirectory, v); }

  // Directory of the capture file, without a trailing backslash.
  CaptureDirectoryText captureDirectory() const {
    return base::getString<121>(bytes, kCaptureDirectory);
  }
  void setCaptureDirectory(std::string_view v) {
    base::putString<121>(bytes, kCaptureDirectory, v);
  }

  // The caller's serial port: IRQ (0 = default), vector and base address as
  // number texts (empty, 0 or not a number = default), COM number 1..8.
  std::uint8_t comIrq() const { return base::getByte(bytes, kComIrq); }
  void setComIrq(std::uint8_t v) { base::putByte(bytes, kComIrq, v); }
  base::CountedString<3> comVectorText() const { return base::getString<3>(bytes, kComVectorText); }
  void setComVectorText(std::string_view v) { base::putString<3>(bytes, kComVectorText, v); }
  base::CountedString<6> comAddressText() const {
    return base::getString<6>(bytes, kComAddressText);
  }
  void setComAddressText(std::string_view v) { base::putString<6>(bytes, kComAddressText, v); }
  std::uint8_t comPort() const { return base::getByte(bytes, kComPort); }
  void setComPort(std::uint8_t v) { base::putByte(bytes, kComPort, v); }

  // Status bar colours (PC colour numbers 0..15).
  std::uint8_t barForeground() const { return base::getByte(bytes, kBarForeground); }
  void setBarForeground(std::uint8_t v) { base::putByte(bytes, kBarForeground, v); }
  std::uint8_t barBackground() const { return base::getByte(bytes, kBarBackground); }
  void setBarBackground(std::uint8_t v) { base::putByte(bytes, kBarBackground, v); }
  std::uint8_t barAlertForeground() const { return base::getByte(bytes, kBarAlertForeground); }
  void setBarAlertForeground(std::uint8_t v) { base::putByte(bytes, kBarAlertForeground, v); }

  // On: the local screen ignores ANSI colour sequences.
  bool localColourOff() const { return base::getFlag(bytes, kLocalColourOff); }
  void setLocalColourOff(bool on) { base::putFlag(bytes, kLocalColourOff, on); }

  // Macro i (0..19): 0-9 for Shift-F1..F10, 10-19 for Ctrl-F1..F10.
  MacroText sysopMacro(std::size_t i) const {
    return base::getString<65>(bytes, kSysopMacros + kSysopMacroSize * i);
  }
  void setSysopMacro(std::size_t i, std::string_view v) {
    base::putString<65>(bytes, kSysopMacros + kSysopMacroSize * i, v);
  }
};

struct DoorInfo : base::Record<1453> {
  static constexpr std::size_t kCallerName = 0;
  static constexpr std::size_t kCallerDetail = 31;
  static constexpr std::size_t kConferenceAccess = 202;
  static constexpr std::size_t kPageLength = 210;
  static constexpr std::size_t kSecurityLevel = 214;
  static constexpr std::size_t kUploadCount = 227;
  static constexpr std::size_t kDownloadCount = 231;
  static constexpr std::size_t kUploadAmount = 235;
  static constexpr std::size_t kDownloadAmount = 243;
  static constexpr std::size_t kSecondsLeft = 368;
  static constexpr std::size_t kSysopChatted = 737;
  static constexpr std::size_t kCarrierLost = 740;
  static constexpr std::size_t kFlagS = 754;
  static constexpr std::size_t kFlagC = 755;
  static constexpr std::size_t kStatusBarShown = 756;
  static constexpr std::size_t kCaptureOn = 757;
  static constexpr std::size_t kFlagF = 758;
  static constexpr std::size_t kPageAlert = 760;
  static constexpr std::size_t kTerminalMode = 761;
  static constexpr std::size_t kLocalMode = 765;
  static constexpr std::size_t kMessageDirectory = 766;
  static constexpr std::size_t kBaudRate = 1114;

  using NameText = base::CountedString<30>;
  using DetailText = base::CountedString<170>;  // room up to conferenceAccess
  using DirectoryText = base::CountedString<255>;

  NameText callerName() const { return base::getString<30>(bytes, kCallerName); }
  void setCallerName(std::string_view v) { base::putString<30>(bytes, kCallerName, v); }
  DetailText callerDetail() const { return base::getString<170>(bytes, kCallerDetail); }
  void setCallerDetail(std::string_view v) { base::putString<170>(bytes, kCallerDetail, v); }
  base::CountedString<7> conferenceAccess() const {
    return base::getString<7>(bytes, kConferenceAccess);
  }
  void setConferenceAccess(std::string_view v) { base::putString<7>(bytes, kConferenceAccess, v); }

  // Lines per page of a display file before the More prompt.
  std::uint8_t pageLength() const { return base::getByte(bytes, kPageLength); }
  void setPageLength(std::uint8_t v) { base::putByte(bytes, kPageLength, v); }
  std::uint8_t securityLevel() const { return base::getByte(bytes, kSecurityLevel); }
  void setSecurityLevel(std::uint8_t v) { base::putByte(bytes, kSecurityLevel, v); }

  std::int32_t uploadCount() const { return base::getInt32(bytes, kUploadCount); }
  void setUploadCount(std::int32_t v) { base::putInt32(bytes, kUploadCount, v); }
  std::int32_t downloadCount() const { return base::getInt32(bytes, kDownloadCount); }
  void setDownloadCount(std::int32_t v) { base::putInt32(bytes, kDownloadCount, v); }
  double uploadAmount() const { return base::getDouble(bytes, kUploadAmount); }
  void setUploadAmount(double v) { base::putDouble(bytes, kUploadAmount, v); }
  double downloadAmount() const { return base::getDouble(bytes, kDownloadAmount); }
  void setDownloadAmount(double v) { base::putDouble(bytes, kDownloadAmount, v); }

  // At start the seconds the caller may stay; at the end the seconds left.
  std::int32_t secondsLeft() const { return base::getInt32(bytes, kSecondsLeft); }
  void setSecondsLeft(std::int32_t v) { base::putInt32(bytes, kSecondsLeft, v); }

  bool sysopChatted() const { return base::getFlag(bytes, kSysopChatted); }
  void setSysopChatted(bool on) { base::putFlag(bytes, kSysopChatted, on); }
  bool carrierLost() const { return base::getFlag(bytes, kCarrierLost); }
  void setCarrierLost(bool on) { base::putFlag(bytes, kCarrierLost, on); }
  bool flagS() const { return base::getFlag(bytes, kFlagS); }
  void setFlagS(bool on) { base::putFlag(bytes, kFlagS, on); }
  bool flagC() const { return base::getFlag(bytes, kFlagC); }
  void setFlagC(bool on) { base::putFlag(bytes, kFlagC, on); }
  bool statusBarShown() const { return base::getFlag(bytes, kStatusBarShown); }
  void setStatusBarShown(bool on) { base::putFlag(bytes, kStatusBarShown, on); }
  bool captureOn() const { return base::getFlag(bytes, kCaptureOn); }
  void setCaptureOn(bool on) { base::putFlag(bytes, kCaptureOn, on); }
  bool flagF() const { return base::getFlag(bytes, kFlagF); }
  void setFlagF(bool on) { base::putFlag(bytes, kFlagF, on); }
  bool pageAlert() const { return base::getFlag(bytes, kPageAlert); }
  void setPageAlert(bool on) { base::putFlag(bytes, kPageAlert, on); }

  // "ANS" for an ANSI terminal (compared case-sensitively); anything else is ASCII.
  base::CountedString<3> terminalMode() const { return base::getString<3>(bytes, kTerminalMode); }
  void setTerminalMode(std::string_view v) { base::putString<3>(bytes, kTerminalMode, v); }

  // Local call: no serial port.
  bool localMode() const { return base::getFlag(bytes, kLocalMode); }
  void setLocalMode(bool on) { base::putFlag(bytes, kLocalMode, on); }

  // Directory holding the message base's "Msgbase" subdirectory.
  DirectoryText messageDirectory() const { return base::getString<255>(bytes, kMessageDirectory); }
  void setMessageDirectory(std::string_view v) {
    base::putString<255>(bytes, kMessageDirectory, v);
  }

  // Line speed in bits per second; 0 leaves the UART's speed unchanged.
  std::int32_t baudRate() const { return base::getInt32(bytes, kBaudRate); }
  void setBaudRate(std::int32_t v) { base::putInt32(bytes, kBaudRate, v); }
};

}  // namespace records
