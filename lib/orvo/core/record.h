// The record registry: services publish a pointer under a name, and others open it, blocking until it is
// published.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

void orvo_record_init(void);
// Publishes `data` (which may be null) under `name`. A name can be published once.
void orvo_record_create(const char* name, void* data);
// The data published under `name`, waiting without limit until it is published.
void* orvo_record_open(const char* name);
// Releases one open.
void orvo_record_close(const char* name);

#ifdef __cplusplus
}
#endif
