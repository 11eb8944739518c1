// The firmware's IPv6 stack: started by an on-start hook, announced as the record "network" once its thread
// runs.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// The record "network" holds no data; opening it waits until the stack runs.
typedef struct Network Network;

// On-start hook: starts lwIP (its thread "LwipWorker") and creates the record "network".
void network_on_system_start(void);

// Called by a thread on the opened record before it uses the IP stack. Nothing to prepare on this port.
void network_init_current_thread(Network* instance);

#ifdef __cplusplus
}
#endif
