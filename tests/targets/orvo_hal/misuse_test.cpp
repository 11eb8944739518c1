// Misuse of the board layer is a programming error: each halts the chip with its message.
#include "chip_peripherals.h"
#include "hal_fixture.h"
#include "orvo/core/log.h"
#include "orvo_hal_bus.h"
#include "orvo_hal_cortex.h"
#include "orvo_hal_gpio.h"
#include "orvo_hal_interrupt.h"
#include "orvo_hal_qei.h"
#include "orvo_hal_serial.h"
#include "orvo_hal_serial_control.h"

using namespace test;

namespace {

// This is one byte over the 1024 that serial_test moves by DMA in each direction.
uint8_t buffer[1025];

void noop(void*) {}

// Acquires USART0 and starts it at the link rate, for the cases that need a running port.
// PortInitialisedTwice calls it and then initialises the same port a second time.
OrvoHalSerialHandle* link_port() {
    OrvoHalSerialHandle* serial = orvo_hal_serial_control_acquire(OrvoHalSerialIdUsart0);
    orvo_hal_serial_init(serial, 11250000);
    return serial;
}

struct MisuseCase {
    const char* name;
    // The misuse receives the simulated chip, so a case can drive hardware that firmware calls
    // cannot reach.
    void (*misuse)(sim::soc::Siwx917& chip);
    const char* halt;
};

void PrintTo(const MisuseCase& c, std::ostream* os) {
    *os << c.name;
}

const MisuseCase kCases[] = {
    {"NinthInterruptOnOnePort",
     [](sim::soc::Siwx917&) {
         static const GpioPin pins[9] = {{GpioTypeUlp, 0}, {GpioTypeUlp, 1}, {GpioTypeUlp, 2},
                                         {GpioTypeUlp, 3}, {GpioTypeUlp, 4}, {GpioTypeUlp, 5},
                                         {GpioTypeUlp, 6}, {GpioTypeUlp, 7}, {GpioTypeUlp, 8}};
         // All nine pins are ULP pins, so eight registrations succeed and the ninth halts on the
         // per-port count.
         for (const GpioPin& pin : pins)
             orvo_hal_gpio_add_int_callback(&pin, GpioConditionFall, noop, nullptr);
     },
     "Maximum HP/ULP interrupt count exceeded"},
    {"RemovingAPinWithoutInterrupt",
     [](sim::soc::Siwx917&) {
         orvo_hal_gpio_add_int_callback(&gpio_sw_kelo, GpioConditionFall, noop, nullptr);
         // This removes a different pin from the one that was registered.
         orvo_hal_gpio_remove_int_callback(&gpio_sw_settings);
     },
     "HP/ULP Gpio not configured as interrupt source"},
    {"RemovingThroughACopyOfThePin",
     [](sim::soc::Siwx917&) {
         static const GpioPin copy = gpio_sw_kelo;
         orvo_hal_gpio_add_int_callback(&gpio_sw_kelo, GpioConditionFall, noop, nullptr);
         // The copy has the same contents at a different address. Its removal halts, so the driver
         // matches pins by address, not by value.
         orvo_hal_gpio_remove_int_callback(&copy);
     },
     "HP/ULP Gpio not configured as interrupt source"},
    {"AlwaysOnPinAboveThree",
     [](sim::soc::Siwx917&) {
         static const GpioPin pin = {GpioTypeUulp, 4};
         orvo_hal_gpio_add_int_callback(&pin, GpioConditionFall, noop, nullptr);
     },
     "orvo_assert failed"},
    {"PullOnAnAlwaysOnPin",
     [](sim::soc::Siwx917&) { orvo_hal_gpio_init(&gpio_sw_ok, GpioModeInput, GpioPullUp, GpioSpeedLow); },
     "orvo_check failed"},
    {"AbsentAlwaysOnSource", [](sim::soc::Siwx917& chip) { chip.uulp_interrupts().raise_not_present(); },
     "Not present"},
    {"GroupInterrupt",
     [](sim::soc::Siwx917&) {
         // Enabling and pending the group interrupt reaches its vector, which halts as not
         // implemented.
         NVIC_EnableIRQ(CHIP_IRQ_HP_GPIO_GROUP0);
         NVIC_SetPendingIRQ(CHIP_IRQ_HP_GPIO_GROUP0);
     },
     "Not implemented"},
    {"SecondIsrInAnOccupiedSlot",
     [](sim::soc::Siwx917&) {
         orvo_hal_interrupt_set_isr(OrvoHalInterruptIdTimer0, noop, nullptr);
         // A slot takes one handler: installing a second one halts, even when it is the same
         // function.
         orvo_hal_interrupt_set_isr(OrvoHalInterruptIdTimer0, noop, nullptr);
     },
     "orvo_check failed"},
    {"TablePriorityOutOfRange",
     [](sim::soc::Siwx917&) {
         orvo_hal_interrupt_set_isr_ex(OrvoHalInterruptIdTimer0, static_cast<OrvoHalInterruptPriority>(4),
                                       noop, nullptr);
     },
     "orvo_check failed"},
    {"EnablingAnEnabledGate", [](sim::soc::Siwx917&) { orvo_hal_bus_enable(OrvoHalBusEGPIO_CLK); },
     "orvo_check failed"},
    {"DisablingADisabledGate", [](sim::soc::Siwx917&) { orvo_hal_bus_disable(OrvoHalBusQEI_PCLK); },
     "orvo_check failed"},
    {"DelayBeyondTheCounter", [](sim::soc::Siwx917&) { orvo_hal_cortex_delay_us(UINT32_MAX / 180 + 1); },
     "orvo_check failed"},
    {"NullDecoderCallback", [](sim::soc::Siwx917&) { orvo_hal_qei_set_delta_pos_callback(nullptr, nullptr); },
     "OrvoHalQei callback pointer NULL"},
    {"UnknownSerialId",
     [](sim::soc::Siwx917&) {
         // The handle is built by hand, so the id check in init is the only thing that stops it.
         static OrvoHalSerialHandle handle = {static_cast<OrvoHalSerialId>(5), true};
         orvo_hal_serial_init(&handle, 9600);
     },
     "Invalid serial id"},
    {"PortInitialisedTwice", [](sim::soc::Siwx917&) { orvo_hal_serial_init(link_port(), 11250000); },
     "orvo_check failed"},
    {"DmaTransmitOf1025Bytes", [](sim::soc::Siwx917&) { orvo_hal_serial_dma_tx(link_port(), buffer, 1025); },
     "orvo_check failed"},
    {"DmaReceiveOf1025Bytes",
     [](sim::soc::Siwx917&) { orvo_hal_serial_dma_rx_start(link_port(), buffer, 1025); },
     "orvo_check failed"},
    {"DmaOfNothing", [](sim::soc::Siwx917&) { orvo_hal_serial_dma_tx(link_port(), buffer, 0); },
     "orvo_check failed"},
    {"DmaOnTheLogPortWhichHasNone",
     [](sim::soc::Siwx917&) {
         // The log port is started normally, and only the DMA request halts.
         OrvoHalSerialHandle* serial = orvo_hal_serial_control_acquire(OrvoHalSerialIdUlpuart);
         orvo_hal_serial_init(serial, 230400);
         orvo_hal_serial_dma_tx(serial, buffer, 16);
     },
     "orvo_check failed"},
    {"PolledWriteOfNothing",
     [](sim::soc::Siwx917&) { orvo_hal_serial_tx(link_port(), buffer, 0, OrvoWaitForever); },
     "orvo_check failed"},
    {"BaudRateOutsideTheRange", [](sim::soc::Siwx917&) { orvo_hal_serial_set_baud_rate(link_port(), 9599); },
     "orvo_check failed"},
    {"LogRateAbove4Mbaud",
     [](sim::soc::Siwx917&) { orvo_hal_serial_control_set_logging_config(OrvoHalSerialIdUlpuart, 4000001); },
     "orvo_check failed"},
    {"LogRateBelow9600",
     [](sim::soc::Siwx917&) { orvo_hal_serial_control_set_logging_config(OrvoHalSerialIdUlpuart, 9599); },
     "orvo_check failed"},
    {"LogOnAnUnknownPort",
     [](sim::soc::Siwx917&) {
         orvo_hal_serial_control_set_logging_config(static_cast<OrvoHalSerialId>(4), 230400);
     },
     "orvo_check failed"},
    {"ReleasingAPortNotInUse",
     [](sim::soc::Siwx917&) {
         OrvoHalSerialHandle* serial = orvo_hal_serial_control_acquire(OrvoHalSerialIdUart1);
         orvo_hal_serial_control_release(serial);
         // The first release returns the port; the second finds it not in use.
         orvo_hal_serial_control_release(serial);
     },
     "orvo_assert failed"},
};

class Misuse : public HalTest, public ::testing::WithParamInterface<MisuseCase> {};

}  // namespace

TEST_P(Misuse, HaltsWithItsMessage) {
    bool survived = false;
    boot_hal([&] {
        GetParam().misuse(soc());
        // The 1 ms delay lets halts that arrive by interrupt happen before survived would be set,
        // for example the pended group interrupt or the raised always-on source.
        orvo_delay_ms(1);
        survived = true;
    });
    EXPECT_FALSE(survived);
    EXPECT_TRUE(halted());
    EXPECT_EQ(halt_reason(), GetParam().halt);
}

INSTANTIATE_TEST_SUITE_P(Board, Misuse, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HalTest, TheLogAccepts4MbaudAtMost) {
    boot_hal([&] {
        sim::soc::UartPeer& peer = soc().peer(sim::soc::UartPort::UlpUart);
        // The peer listens at the same 4 Mbaud, so every byte it reads must be flagged intact.
        peer.set_baud_rate(4000000);
        orvo_hal_serial_control_set_logging_config(OrvoHalSerialIdUlpuart, 4000000);
        ORVO_LOG_I("Test", "fast");
        orvo_delay_ms(2);
    });
    expect_clean_end();
    const sim::soc::UartPeer& peer = soc().peer(sim::soc::UartPort::UlpUart);
    ASSERT_FALSE(peer.received().empty());
    EXPECT_THAT(text(peer.received_bytes()), ::testing::EndsWith("fast\r\n"));
    for (const sim::soc::WireByte& byte : peer.received())
        EXPECT_TRUE(byte.intact);
}
