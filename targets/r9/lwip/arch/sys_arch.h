// lwIP's operating-system types on the Kernel: mutexes, semaphores and mailboxes are Kernel objects, held by
// pointer; a null pointer is an invalid object.
#ifndef TAVIBOX_LWIP_ARCH_SYS_ARCH_H
#define TAVIBOX_LWIP_ARCH_SYS_ARCH_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct OrvoMutex* sys_mutex_t;
typedef struct OrvoSemaphore* sys_sem_t;
typedef struct OrvoMessageQueue* sys_mbox_t;
typedef struct OrvoThread* sys_thread_t;
typedef int sys_prot_t;

#define sys_mutex_valid(mutex) (*(mutex) != NULL)
#define sys_mutex_set_invalid(mutex) (*(mutex) = NULL)
#define sys_sem_valid(sem) (*(sem) != NULL)
#define sys_sem_set_invalid(sem) (*(sem) = NULL)
#define sys_mbox_valid(mbox) (*(mbox) != NULL)
#define sys_mbox_set_invalid(mbox) (*(mbox) = NULL)

#ifdef __cplusplus
}
#endif

#endif  // TAVIBOX_LWIP_ARCH_SYS_ARCH_H
