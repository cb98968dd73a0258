// Registers of the 8250/16450/16550A UART family, by offset from the
// port's base address, and their bits. The UART model (src/pc) and the
// serial layer's driver (src/serial) use these same masks.
//
//   offset  DLAB=0 read   DLAB=0 write  DLAB=1
//   0       RBR receive   THR transmit  DLL divisor latch, low byte
//   1       IER           IER           DLM divisor latch, high byte
//   2       IIR           FCR (16550)
//   3       LCR           LCR
//   4       MCR           MCR
//   5       LSR           (factory test)
//   6       MSR           MSR
//   7       SCR scratch   SCR (none on the 8250B)
//
// The divisor is 115200 / speed (a 1.8432 MHz crystal).
#pragma once

#include <cstdint>

namespace pc::uart {

constexpr std::uint16_t kRbr = 0, kThr = 0, kDll = 0;
constexpr std::uint16_t kIer = 1, kDlm = 1;
constexpr std::uint16_t kIir = 2, kFcr = 2;
constexpr std::uint16_t kLcr = 3;
constexpr std::uint16_t kMcr = 4;
constexpr std::uint16_t kLsr = 5;
constexpr std::uint16_t kMsr = 6;
constexpr std::uint16_t kScr = 7;
constexpr std::uint16_t kRegisterCount = 8;

constexpr std::uint32_t kDivisorClock = 115200;  // speed = kDivisorClock / divisor

// IER: bits 7-4 read as 0.
//   bit 3 modem status | 2 line status | 1 THR empty | 0 received data (and time-out)
constexpr std::uint8_t kIerReceivedData = 0x01;
constexpr std::uint8_t kIerThrEmpty = 0x02;
constexpr std::uint8_t kIerLineStatus = 0x04;
constexpr std::uint8_t kIerModemStatus = 0x08;
constexpr std::uint8_t kIerWritable = 0x0F;

// IIR: bit 0 is 0 while an interrupt is pending; bits 3-1 say which, by
// priority (highest first):
//   0110b line status  (cleared by reading LSR)
//   0100b received data at the trigger level (cleared when the FIFO falls below it)
//   1100b character time-out (cleared by reading RBR)
//   0010b THR empty    (cleared by reading IIR while it says so, or writing THR)
//   0000b modem status (cleared by reading MSR)
// bits 7-6: 11b FIFO enabled (16550A), 10b enabled but unusable (16550); bits 5-4 read 0.
constexpr std::uint8_t kIirNoInterrupt = 0x01;
constexpr std::uint8_t kIirIdMask = 0x0E;
constexpr std::uint8_t kIirModemStatus = 0x00;
constexpr std::uint8_t kIirThrEmpty = 0x02;
constexpr std::uint8_t kIirReceivedData = 0x04;
constexpr std::uint8_t kIirLineStatus = 0x06;
constexpr std::uint8_t kIirCharTimeout = 0x0C;
constexpr std::uint8_t kIirFifoEnabled = 0xC0;

// FCR (write only):
//   bits 7-6 receive trigger 1/4/8/14 bytes | 3 DMA mode | 2 clear transmit FIFO |
//   1 clear receive FIFO | 0 FIFOs on (a change of it clears both FIFOs)
constexpr std::uint8_t kFcrEnable = 0x01;
constexpr std::uint8_t kFcrClearRx = 0x02;
constexpr std::uint8_t kFcrClearTx = 0x04;
constexpr std::uint8_t kFcrDmaMode = 0x08;
constexpr std::uint8_t kFcrTriggerMask = 0xC0;
constexpr std::uint8_t kFcrTrigger1 = 0x00, kFcrTrigger4 = 0x40, kFcrTrigger8 = 0x80,
                       kFcrTrigger14 = 0xC0;
constexpr int kFifoBytes = 16;

// LCR:
//   bit 7 DLAB | 6 break | 5 stick parity | 4 even parity | 3 parity on |
//   2 two stop bits (1.5 with 5 data bits) | 1-0 data bits - 5
constexpr std::uint8_t kLcrDataBitsMask = 0x03;
constexpr std::uint8_t kLcrTwoStopBits = 0x04;
constexpr std::uint8_t kLcrParityOn = 0x08;
constexpr std::uint8_t kLcrEvenParity = 0x10;
constexpr std::uint8_t kLcrStickParity = 0x20;
constexpr std::uint8_t kLcrBreak = 0x40;
constexpr std::uint8_t kLcrDlab = 0x80;

// MCR: bits 7-5 read as 0.
//   bit 4 loop back | 3 OUT2 (gates the IRQ line on a PC) | 2 OUT1 | 1 RTS | 0 DTR
constexpr std::uint8_t kMcrDtr = 0x01;
constexpr std::uint8_t kMcrRts = 0x02;
constexpr std::uint8_t kMcrOut1 = 0x04;
constexpr std::uint8_t kMcrOut2 = 0x08;
constexpr std::uint8_t kMcrLoop = 0x10;
constexpr std::uint8_t kMcrWritable = 0x1F;

// LSR: bits 1-4 (and 7) are cleared by reading it.
//   bit 7 error in receive FIFO | 6 transmitter empty (THR and shift register) |
//   5 THR empty | 4 break | 3 framing error | 2 parity error | 1 overrun | 0 data ready
constexpr std::uint8_t kLsrDataReady = 0x01;
constexpr std::uint8_t kLsrOverrun = 0x02;
constexpr std::uint8_t kLsrParityError = 0x04;
constexpr std::uint8_t kLsrFramingError = 0x08;
constexpr std::uint8_t kLsrBreak = 0x10;
constexpr std::uint8_t kLsrThrEmpty = 0x20;
constexpr std::uint8_t kLsrTransmitterEmpty = 0x40;
constexpr std::uint8_t kLsrFifoError = 0x80;
constexpr std::uint8_t kLsrErrorBits = 0x1E;

// MSR: bits 3-0 are cleared by reading it.
//   bit 7 DCD | 6 RI | 5 DSR | 4 CTS | 3 DCD changed | 2 RI ended | 1 DSR changed | 0 CTS changed
constexpr std::uint8_t kMsrCtsChanged = 0x01;
constexpr std::uint8_t kMsrDsrChanged = 0x02;
constexpr std::uint8_t kMsrRiEnded = 0x04;
constexpr std::uint8_t kMsrDcdChanged = 0x08;
constexpr std::uint8_t kMsrCts = 0x10;
constexpr std::uint8_t kMsrDsr = 0x20;
constexpr std::uint8_t kMsrRi = 0x40;
constexpr std::uint8_t kMsrDcd = 0x80;
constexpr std::uint8_t kMsrDeltaBits = 0x0F;

}  // namespace pc::uart
