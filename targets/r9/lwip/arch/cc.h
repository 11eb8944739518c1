// lwIP's compiler and platform definitions: the Kernel's log for diagnostics, its fatal check for failed
// assertions, and the hardware random generator.
#ifndef TAVIBOX_LWIP_ARCH_CC_H
#define TAVIBOX_LWIP_ARCH_CC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void lwip_port_diag(const char* format, ...) __attribute__((__format__(__printf__, 1, 2)));
void lwip_port_assert(const char* message, const char* file, int line) __attribute__((__noreturn__));
uint32_t lwip_port_rand(void);

#ifdef __cplusplus
}
#endif

#define LWIP_PLATFORM_DIAG(x) \
    do {                      \
        lwip_port_diag x;     \
    } while (0)
#define LWIP_PLATFORM_ASSERT(x) lwip_port_assert((x), __FILE__, __LINE__)
#define LWIP_RAND() lwip_port_rand()

#endif  // TAVIBOX_LWIP_ARCH_CC_H
