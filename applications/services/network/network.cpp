/*
 * Starts lwIP's thread and blocks the on-start hook until that thread signals through a one-shot
 * semaphore, so the record "network" is created only after the IP stack runs.
 */
#include "network.h"

#include "lwip/tcpip.h"
#include "orvo/core/check.h"
#include "orvo/core/record.h"
#include "orvo/core/semaphore.h"

namespace {

// Runs on the IP thread once it has started.
void network_tcpip_init_done_callback(void* context) {
    orvo_check(orvo_semaphore_release(static_cast<OrvoSemaphore*>(context)) == OrvoStatusOk);
}

}  // namespace

extern "C" {

void network_on_system_start(void) {
    // Max count 1 and initial count 0, so the acquire below waits for the callback's release.
    OrvoSemaphore* started = orvo_semaphore_alloc(1, 0);
    tcpip_init(network_tcpip_init_done_callback, started);
    orvo_check(orvo_semaphore_acquire(started, OrvoWaitForever) == OrvoStatusOk);
    orvo_semaphore_free(started);
    orvo_record_create("network", nullptr);
}

void network_init_current_thread(Network* instance) {
    (void)instance;
}

}  // extern "C"
