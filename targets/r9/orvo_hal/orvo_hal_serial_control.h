// The serial control: owns the three ports, hands each out to one user at a time, and routes the system
// log to a configured port whenever that port is not otherwise in use. Its thread "SerialControlDriver"
// serialises every request.
#pragma once

#include <stdint.h>

#include "orvo_hal_serial.h"

#ifdef __cplusplus
extern "C" {
#endif

enum OrvoHalSerialControlMessageType : uint32_t {
    OrvoHalSerialControlMessageTypeStop = 0,
    OrvoHalSerialControlMessageTypeAcquire = 1,
    OrvoHalSerialControlMessageTypeRelease = 2,
    OrvoHalSerialControlMessageTypeInUse = 3,
    OrvoHalSerialControlMessageTypeLogging = 4,
};

// Called once by the hardware start-up.
void orvo_hal_serial_control_init(void);
// The port's handle, or null while another user has it. A port carrying the log is taken off the log.
OrvoHalSerialHandle* orvo_hal_serial_control_acquire(OrvoHalSerialId id);
// Hands the port back (de-initialised); the log returns to it when it is the log's port.
void orvo_hal_serial_control_release(OrvoHalSerialHandle* handle);
// The port and rate that carry the log; OrvoHalSerialIdMax turns the log off. Ignored before the control
// exists.
void orvo_hal_serial_control_set_logging_config(OrvoHalSerialId id, uint32_t baud_rate);

#ifdef __cplusplus
}
#endif
