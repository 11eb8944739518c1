/*
 * main brings up the kernel, debug-level logging and the cycle counter, then leaves the rest to an
 * "Init" thread. That thread initialises the board while logs go through the debug hook, registers
 * wrapped-key crypto drivers, and moves logging to the ULPUART line at 230400. It then starts the
 * services and hooks.
 */
#include "main.h"

#include "orvo/core/check.h"
#include "orvo/core/log.h"
#include "orvo/core/orvo.h"
#include "orvo/core/thread.h"
#include "orvo_hal.h"
#include "orvo_hal_crypto_wrapped_keys.h"
#include "orvo_hal_debug.h"
#include "orvo_hal_serial_control.h"
#include "velmo.h"

namespace {

constexpr uint32_t kLogBaudRate = 230400;

}  // namespace

extern "C" int32_t init_task(void* context) {
    (void)context;
    orvo_log_add_handler(orvo_hal_debug_log_handler);
    orvo_hal_init();
    // Before any service starts the TLS library's PSA side, which takes its drivers as it starts.
    orvo_check(orvo_hal_crypto_wrapped_keys_register() == PSA_SUCCESS);
    orvo_hal_serial_control_set_logging_config(OrvoHalSerialIdUlpuart, kLogBaudRate);
    orvo_log_remove_handler(orvo_hal_debug_log_handler);
    velmo_init_services();
    orvo_background();
}

int main(void) {
    orvo_init();
    orvo_log_set_level(OrvoLogLevelDebug);
    orvo_hal_init_early();

    OrvoThread* init = orvo_thread_alloc_ex("Init", 2048, init_task, nullptr);
    orvo_thread_start(init);

    orvo_run();
    // Reached only if orvo_run returns.
    orvo_crash("Kernel is Dead");
}
