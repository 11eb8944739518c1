/*
 * Defines the board's pin map as constant GpioPin records and the table that maps control pins to
 * buttons and switch positions. init_early turns on the GPIO clocks, writes the pad-selection
 * registers and makes every listed input pin an input. init, run later, gives the eight high-power
 * GPIO slots and the ULP and UULP pin lines one priority and enables them. Pins not in input_pins
 * are configured by the drivers that use them.
 */
#include "orvo_hal_resources.h"

#include <initializer_list>

#include "chip_core.h"
#include "chip_peripherals.h"
#include "mmio.h"
#include "orvo/core/log.h"
#include "orvo_hal_bus.h"

constexpr const char* kTag = "OrvoHalResources";

namespace {

// The pads the application core owns.
constexpr uint32_t kPadSelect0 = 0x003FFDFE;
constexpr uint32_t kPadSelect1 = 0x00000FCE;

// One priority shared by every pin interrupt line that init enables.
constexpr uint32_t kPinIrqPriority = 5;

}  // namespace

extern "C" {

const GpioPin gpio_u5_irq = {GpioTypeUlp, 1};
const GpioPin gpio_usart0_rts = {GpioTypeHp, 53};
const GpioPin gpio_usart0_tx = {GpioTypeHp, 54};
const GpioPin gpio_usart0_rx = {GpioTypeHp, 55};
const GpioPin gpio_usart0_cts = {GpioTypeHp, 56};
const GpioPin gpio_ulp_uart_rx = {GpioTypeHp, 8};
const GpioPin gpio_ulp_uart_tx = {GpioTypeHp, 9};
const GpioPin gpio_ulp_2 = {GpioTypeUlp, 2};
const GpioPin gpio_ulp_i_3 = {GpioTypeUlp, 3};
const GpioPin gpio_uart1_rx = {GpioTypeUlp, 8};
const GpioPin gpio_uart1_tx = {GpioTypeUlp, 11};
// UART1 has pins on both sides, ULP pads and high-power pads, and setup_uart1 configures all four.
const GpioPin gpio_i_uart1_rx = {GpioTypeHp, 72};
const GpioPin gpio_i_uart1_tx = {GpioTypeHp, 75};
const GpioPin gpio_pwm_red = {GpioTypeHp, 7};
const GpioPin gpio_pwm_green = {GpioTypeHp, 11};
const GpioPin gpio_pwm_blue = {GpioTypeHp, 15};
const GpioPin gpio_encoder_a = {GpioTypeUlp, 9};
const GpioPin gpio_encoder_b = {GpioTypeUlp, 10};
const GpioPin gpio_i_encoder_a = {GpioTypeHp, 73};
const GpioPin gpio_i_encoder_b = {GpioTypeHp, 74};
const GpioPin gpio_sw_ok = {GpioTypeUulp, 1};
const GpioPin gpio_sw_start_pause = {GpioTypeUulp, 2};
const GpioPin gpio_sw_back = {GpioTypeUulp, 3};
const GpioPin gpio_sw_off = {GpioTypeUulp, 0};
const GpioPin gpio_sw_kelo = {GpioTypeHp, 50};
const GpioPin gpio_sw_settings = {GpioTypeHp, 51};
const GpioPin gpio_sw_apps = {GpioTypeUlp, 6};
const GpioPin gpio_sw_status = {GpioTypeUlp, 7};

// Buttons report both edges, so a press and a release each raise an event. Switch positions report
// only the falling edge. init_early visits the entries in this order.
const InputPin input_pins[] = {
    {&gpio_sw_ok, "Ok", GpioConditionRiseFall, InputDeviceButton, {.button = InputButtonOk}},
    {&gpio_sw_back, "Back", GpioConditionRiseFall, InputDeviceButton, {.button = InputButtonBack}},
    {&gpio_sw_start_pause,
     "Start/Pause",
     GpioConditionRiseFall,
     InputDeviceButton,
     {.button = InputButtonStart}},
    {&gpio_sw_kelo, "Switch Kelo", GpioConditionFall, InputDeviceSwitch, {.pos = InputSwitchPositionKelo}},
    {&gpio_sw_status,
     "Switch Status",
     GpioConditionFall,
     InputDeviceSwitch,
     {.pos = InputSwitchPositionStatus}},
    {&gpio_sw_off, "Switch Off", GpioConditionFall, InputDeviceSwitch, {.pos = InputSwitchPositionOff}},
    {&gpio_sw_apps, "Switch Apps", GpioConditionFall, InputDeviceSwitch, {.pos = InputSwitchPositionApps}},
    {&gpio_sw_settings,
     "Switch Settings",
     GpioConditionFall,
     InputDeviceSwitch,
     {.pos = InputSwitchPositionSettings}},
};
// Derived from the array, so adding an entry needs no other change here.
const size_t input_pins_count = sizeof(input_pins) / sizeof(input_pins[0]);

void orvo_hal_resources_init_early(void) {
    orvo_hal_bus_enable(OrvoHalBusEGPIO_CLK);
    orvo_hal_bus_enable(OrvoHalBusUlpEGPIO_CLK_EN);
    mmio_write32(CHIP_PAD_SELECT_0, kPadSelect0);
    mmio_write32(CHIP_PAD_SELECT_1, kPadSelect1);
    for (size_t i = 0; i < input_pins_count; i++) {
        const GpioPin* gpio = input_pins[i].gpio;
        // The always-on pads have no pulls of their own.
        orvo_hal_gpio_init(gpio, GpioModeInput, gpio->type == GpioTypeUulp ? GpioPullNo : GpioPullUp,
                           GpioSpeedLow);
    }
}

void orvo_hal_resources_init(void) {
    // Eight lines in a row from slot 0, matching EGPIO_PIN_0 to EGPIO_PIN_7 in the interrupt
    // names.
    for (IRQn_Type irq = CHIP_IRQ_HP_GPIO_SLOT0; irq < CHIP_IRQ_HP_GPIO_SLOT0 + 8; irq++) {
        NVIC_SetPriority(irq, kPinIrqPriority);
        NVIC_EnableIRQ(irq);
    }
    for (IRQn_Type irq : {CHIP_IRQ_ULP_GPIO, CHIP_IRQ_UULP_GPIO}) {
        NVIC_SetPriority(irq, kPinIrqPriority);
        NVIC_EnableIRQ(irq);
    }
    ORVO_LOG_I(kTag, "Init OK");
}

}  // extern "C"
