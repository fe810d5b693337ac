/*
 * Peripheral clocks and resets in the clock controller. On the APB groups the driver
 * keeps each peripheral in one of two states (off and held in reset, or on and out
 * of reset), so a second enable or a stray disable shows up as a failed check.
 */
#include <tarn_hal/tarn_hal_bus.h>

#include <tarn/core/check.h>
#include <tarn/core/critical.h>
#include <u5_rcc.h>

namespace {

static_assert(TarnHalBusGPDMA1 == 1 && TarnHalBusRNG == 31 && TarnHalBusPWR == 41 && TarnHalBusTIM5 == 58);
static_assert(TarnHalBusI2C1 == 67 && TarnHalBusUCPD1 == 75 && TarnHalBusSPI1 == 80 && TarnHalBusSAI1 == 86);
static_assert(TarnHalBusSYSCFG == 89 && TarnHalBusRTCAPB == 99 && TarnHalBusMAX == 100);

constexpr uint32_t bit(unsigned n) {
    return 1U << n;
}

// Enable/reset bit of each peripheral (RM0456 RCC AHBxENR/APBxENR bit positions).
constexpr uint32_t tarn_hal_bus[TarnHalBusMAX] = {
    /* AHB1 */ 0,
    bit(0),
    bit(1),
    bit(2),
    bit(3),
    bit(8),
    bit(12),
    bit(16),
    bit(17),
    bit(18),
    bit(24),
    bit(28),
    bit(29),
    bit(30),
    bit(31),
    /* AHB2, first */ 0,
    bit(0),
    bit(1),
    bit(2),
    bit(3),
    bit(4),
    bit(5),
    bit(6),
    bit(7),
    bit(8),
    bit(9),
    bit(10),
    bit(12),
    bit(14),
    bit(14),
    bit(15),
    bit(18),
    bit(19),
    bit(21),
    bit(23),
    bit(27),
    bit(28),
    bit(30),
    bit(31),
    /* AHB3 */ 0,
    bit(0),
    bit(2),
    bit(5),
    bit(6),
    bit(9),
    bit(10),
    bit(12),
    bit(31),
    /* AHB2, second */ 0,
    bit(0),
    bit(4),
    bit(8),
    bit(12),
    bit(31),
    /* APB1, first */ 0xFFFFFFFFU,
    bit(0),
    bit(1),
    bit(2),
    bit(3),
    bit(4),
    bit(5),
    bit(11),
    bit(14),
    bit(17),
    bit(18),
    bit(19),
    bit(20),
    bit(21),
    bit(22),
    bit(24),
    bit(25),
    /* APB1, second */ 0xFFFFFFFFU,
    bit(1),
    bit(5),
    bit(9),
    bit(23),
    bit(6),
    bit(7),
    /* APB2 */ 0,
    bit(11),
    bit(12),
    bit(13),
    bit(14),
    bit(16),
    bit(17),
    bit(18),
    bit(21),
    bit(22),
    /* APB3 */ 0xFFFFFFFFU,
    bit(1),
    bit(5),
    bit(6),
    bit(7),
    bit(11),
    bit(12),
    bit(13),
    bit(14),
    bit(15),
    bit(20),
    bit(21),
};

struct Group {
    u5::Reg* enable;
    u5::Reg* reset;
    bool apb;         // ownership checks
    TarnHalBus first; // the group word
    TarnHalBus last;
};

Group group_of(TarnHalBus bus) {
    u5::Rcc* rcc = U5_RCC;
    if(bus <= TarnHalBusSRAM1) return {&rcc->AHB1ENR, &rcc->AHB1RSTR, false, TarnHalBusAHB1_GRP1, TarnHalBusSRAM1};
    if(bus <= TarnHalBusSRAM3) return {&rcc->AHB2ENR1, &rcc->AHB2RSTR1, false, TarnHalBusAHB2_GRP1, TarnHalBusSRAM3};
    if(bus <= TarnHalBusSRAM4) return {&rcc->AHB3ENR, &rcc->AHB3RSTR, false, TarnHalBusAHB3_GRP1, TarnHalBusSRAM4};
    if(bus <= TarnHalBusSRAM5) return {&rcc->AHB2ENR2, &rcc->AHB2RSTR2, false, TarnHalBusAHB2_GRP2, TarnHalBusSRAM5};
    if(bus <= TarnHalBusUSART6) return {&rcc->APB1ENR1, &rcc->APB1RSTR1, true, TarnHalBusAPB1_GRP1, TarnHalBusUSART6};
    if(bus <= TarnHalBusI2C6) return {&rcc->APB1ENR2, &rcc->APB1RSTR2, true, TarnHalBusAPB1_GRP2, TarnHalBusI2C6};
    if(bus <= TarnHalBusSAI2) return {&rcc->APB2ENR, &rcc->APB2RSTR, true, TarnHalBusAPB2_GRP1, TarnHalBusSAI2};
    return {&rcc->APB3ENR, &rcc->APB3RSTR, true, TarnHalBusAPB3_GRP1, TarnHalBusRTCAPB};
}

// The bits of `mask` that name peripherals (a group word's all-ones mask also
// covers reserved bits, which read as zero).
uint32_t peripheral_bits(const Group& group, uint32_t mask) {
    uint32_t bits = 0;
    for(unsigned b = group.first + 1U; b <= group.last; b++) bits |= tarn_hal_bus[b];
    return mask & bits;
}

void for_each_apb(void (*action)(u5::Reg& enable, u5::Reg& reset)) {
    u5::Rcc* rcc = U5_RCC;
    action(rcc->APB1ENR1, rcc->APB1RSTR1);
    action(rcc->APB1ENR2, rcc->APB1RSTR2);
    action(rcc->APB2ENR, rcc->APB2RSTR);
    action(rcc->APB3ENR, rcc->APB3RSTR);
}

// An APB peripheral that is clocked and out of reset.
bool running(const Group& group, uint32_t mask) {
    mask = peripheral_bits(group, mask);
    return (group.enable->read() & mask) == mask && (group.reset->read() & mask) == 0;
}

bool stopped(const Group& group, uint32_t mask) {
    mask = peripheral_bits(group, mask);
    return (group.enable->read() & mask) == 0 && (group.reset->read() & mask) == mask;
}

} // namespace

extern "C" void tarn_hal_bus_init_early(void) {
    TARN_CRITICAL_ENTER();
    for_each_apb([](u5::Reg& enable, u5::Reg& reset) {
        reset = 0xFFFFFFFFU;
        enable = 0;
    });
    TARN_CRITICAL_EXIT();
}

extern "C" void tarn_hal_bus_deinit_early(void) {
    TARN_CRITICAL_ENTER();
    for_each_apb([](u5::Reg& enable, u5::Reg& reset) {
        enable = 0xFFFFFFFFU;
        reset = 0;
    });
    TARN_CRITICAL_EXIT();
}

extern "C" void tarn_hal_bus_enable(TarnHalBus bus) {
    tarn_check(bus < TarnHalBusMAX);
    const uint32_t mask = tarn_hal_bus[bus];
    if(mask == 0) return;
    TARN_CRITICAL_ENTER();
    Group group = group_of(bus);
    if(group.apb) tarn_check(stopped(group, mask));
    *group.enable |= mask;
    // The read-back completes the write before the reset is released.
    (void)group.enable->read();
    *group.reset &= ~mask;
    TARN_CRITICAL_EXIT();
}

extern "C" void tarn_hal_bus_reset(TarnHalBus bus) {
    tarn_check(bus < TarnHalBusMAX);
    const uint32_t mask = tarn_hal_bus[bus];
    if(mask == 0) return;
    TARN_CRITICAL_ENTER();
    Group group = group_of(bus);
    if(group.apb) tarn_check(running(group, mask));
    *group.reset |= mask;
    *group.reset &= ~mask;
    TARN_CRITICAL_EXIT();
}

extern "C" void tarn_hal_bus_disable(TarnHalBus bus) {
    tarn_check(bus < TarnHalBusMAX);
    const uint32_t mask = tarn_hal_bus[bus];
    if(mask == 0) return;
    TARN_CRITICAL_ENTER();
    Group group = group_of(bus);
    if(group.apb) tarn_check(running(group, mask));
    *group.reset |= mask;
    *group.enable &= ~mask;
    TARN_CRITICAL_EXIT();
}
