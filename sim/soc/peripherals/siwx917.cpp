/*
 * Assembles the simulated chip: the processor, the pin set and every peripheral model, each mapped
 * onto the processor's bus. The order matters because later models hold references to earlier
 * ones: the clocks come before everything they gate, the DMA before the two UARTs that use it, and
 * the PWM before the light. The ULP UART is given no DMA. Board pull-ups are fitted last, once
 * every pin-owning model exists.
 */
#include "sim/soc/siwx917.h"

namespace sim::soc {

Siwx917::Siwx917(Simulation& sim, std::function<void()> reset)
    : sim_(sim), cpu_(sim, std::move(reset)), pins_(sim) {
    clocks_ = std::make_unique<Clocks>(cpu_);
    dma_ = std::make_unique<Dma>(cpu_, *clocks_);
    hp_gpio_ = std::make_unique<EgpioPort>(cpu_, pins_, *clocks_, PinDomain::Hp);
    ulp_gpio_ = std::make_unique<EgpioPort>(cpu_, pins_, *clocks_, PinDomain::Ulp);
    hp_pads_ = std::make_unique<HpPads>(cpu_, pins_);
    ulp_pads_ = std::make_unique<UlpPads>(cpu_, pins_);
    pad_selection_ = std::make_unique<PadSelection>(cpu_);
    uulp_pins_ = std::make_unique<UulpPins>(cpu_, pins_);
    uulp_interrupts_ = std::make_unique<UulpInterrupts>(cpu_, pins_);
    uarts_[0] = std::make_unique<Uart>(cpu_, *clocks_, dma_.get(), UartPort::Usart0);
    uarts_[1] = std::make_unique<Uart>(cpu_, *clocks_, dma_.get(), UartPort::Uart1);
    uarts_[2] = std::make_unique<Uart>(cpu_, *clocks_, nullptr, UartPort::UlpUart);
    pwm_ = std::make_unique<Mcpwm>(cpu_, *clocks_);
    light_ = std::make_unique<Light>(sim_, *pwm_, pins_, *clocks_);
    qei_ = std::make_unique<Qei>(cpu_, *clocks_);
    rng_ = std::make_unique<Rng>(cpu_, *clocks_, sim_.seed());
    board::fit_pull_ups(pins_);
}

// Members go in reverse order: each model leaves the bus before the processor that owns it.
Siwx917::~Siwx917() = default;

}  // namespace sim::soc
