#include "pc/cpu.h"

#include <gtest/gtest.h>

namespace pc {
namespace {

// Counts deliveries; the flag is restored and the hook removed after each test.
class InterruptFlagTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setInterruptDelivery([this] {
      ++deliveries;
      seen_flag_on = interruptsEnabled();
    });
  }
  void TearDown() override {
    setInterruptDelivery(nullptr);
    enableInterrupts();
  }
  int deliveries = 0;
  bool seen_flag_on = false;
};

TEST_F(InterruptFlagTest, OnlyTurningTheFlagOnDelivers) {
  ASSERT_TRUE(interruptsEnabled());
  EXPECT_TRUE(disableInterrupts());
  EXPECT_FALSE(disableInterrupts()) << "answers the previous state";
  restoreInterrupts(false);
  EXPECT_EQ(deliveries, 0);
  restoreInterrupts(true);
  EXPECT_TRUE(interruptsEnabled());
  EXPECT_EQ(deliveries, 1);
  EXPECT_TRUE(seen_flag_on) << "delivery runs once the flag is on";
  enableInterrupts();  // already on
  restoreInterrupts(true);
  EXPECT_EQ(deliveries, 1);
}

TEST_F(InterruptFlagTest, NestedGuardsDeliverWhenTheOutermostEnds) {
  {
    InterruptsOff outer;
    {
      InterruptsOff inner;
      EXPECT_FALSE(interruptsEnabled());
    }
    EXPECT_FALSE(interruptsEnabled()) << "the inner guard puts back 'off'";
    EXPECT_EQ(deliveries, 0);
  }
  EXPECT_TRUE(interruptsEnabled());
  EXPECT_EQ(deliveries, 1);
}

TEST_F(InterruptFlagTest, DeliveryIsNotReentered) {
  // A handler that turns interrupts off and on again, as an interrupt
  // service routine's own guarded section does.
  setInterruptDelivery([this] {
    ++deliveries;
    InterruptsOff guard;
  });
  disableInterrupts();
  enableInterrupts();
  EXPECT_EQ(deliveries, 1);
}

}  // namespace
}  // namespace pc
