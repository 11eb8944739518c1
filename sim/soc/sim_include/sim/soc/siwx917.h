// The SiWx917 application core on the Tavibox board: the processor with every peripheral model on its bus,
// and the handles through which tests and actors reach the world side of each.
//
//   Siwx917 chip(sim, firmware_entry);
//   chip.pins().drive(board::sw_ok, Drive::Low);          // press a button
//   chip.light().now().red.level();                       // what the LED shows
//   chip.encoder().turn(3, ms(20));                       // turn the knob
//   chip.peer(UartPort::Usart0).send({0x55});             // the host talks to the link UART
#pragma once

#include <array>
#include <functional>
#include <memory>

#include "sim/simulation.h"
#include "sim/soc/board.h"
#include "sim/soc/clocks.h"
#include "sim/soc/cpu.h"
#include "sim/soc/dma.h"
#include "sim/soc/gpio.h"
#include "sim/soc/light.h"
#include "sim/soc/pins.h"
#include "sim/soc/pwm.h"
#include "sim/soc/qei.h"
#include "sim/soc/rng.h"
#include "sim/soc/uart.h"

namespace sim::soc {

class Siwx917 {
  public:
    // `reset` is the firmware's entry point, run on the boot context once the simulation runs.
    Siwx917(Simulation& sim, std::function<void()> reset);
    ~Siwx917();
    Siwx917(const Siwx917&) = delete;
    Siwx917& operator=(const Siwx917&) = delete;

    Simulation& sim() { return sim_; }
    Cpu& cpu() { return cpu_; }

    // World side.
    Pins& pins() { return pins_; }
    Light& light() { return *light_; }
    Qei& encoder() { return *qei_; }
    UartPeer& peer(UartPort port) { return uart(port).peer(); }

    // The models, for inspection.
    Clocks& clocks() { return *clocks_; }
    Dma& dma() { return *dma_; }
    Uart& uart(UartPort port) { return *uarts_[static_cast<size_t>(port)]; }
    Mcpwm& pwm() { return *pwm_; }
    Rng& rng() { return *rng_; }
    UlpPads& ulp_pads() { return *ulp_pads_; }
    PadSelection& pad_selection() { return *pad_selection_; }
    UulpInterrupts& uulp_interrupts() { return *uulp_interrupts_; }

  private:
    Simulation& sim_;
    Cpu cpu_;
    Pins pins_;
    std::unique_ptr<Clocks> clocks_;
    std::unique_ptr<Dma> dma_;
    std::unique_ptr<EgpioPort> hp_gpio_, ulp_gpio_;
    std::unique_ptr<HpPads> hp_pads_;
    std::unique_ptr<UlpPads> ulp_pads_;
    std::unique_ptr<PadSelection> pad_selection_;
    std::unique_ptr<UulpPins> uulp_pins_;
    std::unique_ptr<UulpInterrupts> uulp_interrupts_;
    std::array<std::unique_ptr<Uart>, kUartPortCount> uarts_;
    std::unique_ptr<Mcpwm> pwm_;
    std::unique_ptr<Light> light_;
    std::unique_ptr<Qei> qei_;
    std::unique_ptr<Rng> rng_;
};

}  // namespace sim::soc
