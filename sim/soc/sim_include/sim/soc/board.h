// The Tavibox board around the chip: which pin carries what, the board's pull-up resistors, and which PWM
// channel lights which colour.
#pragma once

#include "sim/soc/pins.h"

namespace sim::soc::board {

constexpr PinId u5_irq{PinDomain::Ulp, 1};  // open-drain line shared with the host
constexpr PinId usart0_rts{PinDomain::Hp, 53};
constexpr PinId usart0_tx{PinDomain::Hp, 54};
constexpr PinId usart0_rx{PinDomain::Hp, 55};
constexpr PinId usart0_cts{PinDomain::Hp, 56};
constexpr PinId ulp_uart_rx{PinDomain::Hp, 8};
constexpr PinId ulp_uart_tx{PinDomain::Hp, 9};
constexpr PinId pwm_red{PinDomain::Hp, 7};
constexpr PinId pwm_green{PinDomain::Hp, 11};
constexpr PinId pwm_blue{PinDomain::Hp, 15};
constexpr PinId encoder_a{PinDomain::Ulp, 9};
constexpr PinId encoder_b{PinDomain::Ulp, 10};
// Controls, all active low.
constexpr PinId sw_off{PinDomain::Uulp, 0};
constexpr PinId sw_ok{PinDomain::Uulp, 1};
constexpr PinId sw_start_pause{PinDomain::Uulp, 2};
constexpr PinId sw_back{PinDomain::Uulp, 3};
constexpr PinId sw_kelo{PinDomain::Hp, 50};
constexpr PinId sw_settings{PinDomain::Hp, 51};
constexpr PinId sw_apps{PinDomain::Ulp, 6};
constexpr PinId sw_status{PinDomain::Ulp, 7};

constexpr unsigned kPwmRedChannel = 0;
constexpr unsigned kPwmGreenChannel = 2;
constexpr unsigned kPwmBlueChannel = 3;
constexpr uint8_t kPwmPinFunction = 10;

// Resistors on the board: the always-on button pins (the chip has no pulls there) and the link's
// open-drain line are pulled up.
inline void fit_pull_ups(Pins& pins) {
    for (PinId pin : {sw_off, sw_ok, sw_start_pause, sw_back, u5_irq})
        pins.set_board_pull(pin, Pull::Up);
}

}  // namespace sim::soc::board
