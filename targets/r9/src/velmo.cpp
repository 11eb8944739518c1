#include "velmo.h"

#include "orvo/core/log.h"

constexpr const char* kTag = "SvcStartup";

extern "C" {

void velmo_init_services_from(const VelmoInternalApplication* services, size_t services_count,
                              const VelmoInternalOnStartHook* hooks, size_t hooks_count) {
    ORVO_LOG_I(kTag, "Starting %d services", static_cast<int>(services_count));
    for (size_t i = 0; i < services_count; i++) {
        const VelmoInternalApplication& service = services[i];
        ORVO_LOG_D(kTag, "Starting service %s", service.name);
        OrvoThread* thread = orvo_thread_alloc_service(
            service.name, static_cast<uint32_t>(service.stack_size), service.app, nullptr);
        orvo_thread_set_appid(thread, service.appid);
        orvo_thread_start(thread);
    }

    // Every service thread exists before the first hook runs; a service that needs what a hook publishes
    // opens its record and waits.
    ORVO_LOG_I(kTag, "Running %d startup hooks", static_cast<int>(hooks_count));
    for (size_t i = 0; i < hooks_count; i++)
        hooks[i]();
}

void velmo_init_services(void) {
    velmo_init_services_from(VELMO_SERVICES, VELMO_SERVICES_COUNT, VELMO_ON_SYSTEM_START,
                             VELMO_ON_SYSTEM_START_COUNT);
}

}  // extern "C"
