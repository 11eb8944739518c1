/*
 * A registry is a hash map from command name to callback, context, flags and stack size, guarded
 * by one recursive mutex. Add and get take the lock for each call. A walk over the map from
 * cli_registry_get_commands happens between cli_registry_lock and cli_registry_unlock. Because the
 * mutex is recursive, a walker may still call get on the same thread.
 */
#include "cli/cli_registry.h"

#include <stdlib.h>
#include <string.h>

#include <new>

#include "orvo/core/check.h"
#include "orvo/core/mutex.h"

struct CliRegistry {
    CliRegistryCommandDict commands;
    OrvoMutex* mutex;  // recursive: a walk may look commands up
};

namespace {

constexpr size_t kDefaultStackSize = 4096;

std::string_view view(const OrvoString* s) {
    return {orvo_string_get_cstr(s), orvo_string_size(s)};
}

}  // namespace

extern "C" {

CliRegistry* cli_registry_alloc(void) {
    // Placement new on malloc'd memory runs the map's constructor; cli_registry_free pairs it with
    // an explicit destructor call and free.
    auto* registry = new (malloc(sizeof(CliRegistry))) CliRegistry();
    registry->mutex = orvo_mutex_alloc(OrvoMutexTypeRecursive);
    return registry;
}

void cli_registry_free(CliRegistry* registry) {
    orvo_check(registry);
    // Acquiring and then releasing waits until a thread that still holds the lock has let it go,
    // before the mutex is freed.
    orvo_check(orvo_mutex_acquire(registry->mutex, OrvoWaitForever) == OrvoStatusOk);
    orvo_check(orvo_mutex_release(registry->mutex) == OrvoStatusOk);
    orvo_mutex_free(registry->mutex);
    registry->~CliRegistry();
    free(registry);
}

void cli_registry_add_command(CliRegistry* registry, const char* name, CliCommandFlag flags,
                              CliCommandExecuteCallback callback, void* context) {
    cli_registry_add_command_ex(registry, name, flags, callback, context, kDefaultStackSize);
}

void cli_registry_add_command_ex(CliRegistry* registry, const char* name, CliCommandFlag flags,
                                 CliCommandExecuteCallback callback, void* context, size_t stack_size) {
    orvo_check(registry);
    orvo_check(name);
    orvo_check(callback);
    orvo_check(!((flags & CliCommandFlagUseShellThread) && (flags & CliCommandFlagDontAttachStdio)));
    // A name with a space could never be found, since cli_shell_execute_command splits the typed
    // line at the first space.
    orvo_check(strchr(name, ' ') == nullptr);

    orvo::MutexLock lock(registry->mutex);
    // A second add under the same name replaces the first entry, including its context and stack
    // size.
    registry->commands.insert_or_assign(CliRegistryName(name),
                                        CliRegistryCommand{context, callback, flags, stack_size});
}

bool cli_registry_get_command(CliRegistry* registry, const OrvoString* command, CliRegistryCommand* result) {
    orvo_check(registry);
    orvo_check(command);
    orvo_check(result);
    orvo::MutexLock lock(registry->mutex);
    // The transparent hash and equality let find take a string_view of the OrvoString without
    // building a CliRegistryName.
    auto found = registry->commands.find(view(command));
    if (found == registry->commands.end()) return false;
    *result = found->second;
    return true;
}

void cli_registry_lock(CliRegistry* registry) {
    orvo_check(registry);
    orvo_check(orvo_mutex_acquire(registry->mutex, OrvoWaitForever) == OrvoStatusOk);
}

void cli_registry_unlock(CliRegistry* registry) {
    orvo_check(registry);
    orvo_check(orvo_mutex_release(registry->mutex) == OrvoStatusOk);
}

}  // extern "C"

CliRegistryCommandDict& cli_registry_get_commands(CliRegistry* registry) {
    orvo_check(registry);
    return registry->commands;
}
