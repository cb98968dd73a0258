#include "pc/cpu.h"

#include <utility>

namespace pc {

namespace {
struct Cpu {
  bool interrupt_flag = true;
  bool delivering = false;
  std::function<void()> deliver;
};
Cpu& cpu() {
  static Cpu c;
  return c;
}
}  // namespace

bool interruptsEnabled() { return cpu().interrupt_flag; }

bool disableInterrupts() { return std::exchange(cpu().interrupt_flag, false); }

void enableInterrupts() {
  bool was = std::exchange(cpu().interrupt_flag, true);
  if (!was) deliverPendingInterrupts();
}

void restoreInterrupts(bool previous) {
  if (previous) {
    enableInterrupts();
  } else {
    cpu().interrupt_flag = false;
  }
}

void setInterruptDelivery(std::function<void()> deliver) { cpu().deliver = std::move(deliver); }

void deliverPendingInterrupts() {
  Cpu& c = cpu();
  if (!c.interrupt_flag || c.delivering || !c.deliver) return;
  c.delivering = true;
  c.deliver();
  c.delivering = false;
}

}  // namespace pc
