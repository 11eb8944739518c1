// The command registry: a thread-safe table of named commands that shells look commands up in.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "containers/pipe.h"
#include "orvo/core/string.h"

#ifdef __cplusplus
#include <string>
#include <string_view>
#include <unordered_map>

#include "orvo/core/allocator.h"
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Only CliCommandFlagDontAttachStdio and CliCommandFlagUseShellThread change what a shell does; the other
// bits are carried for the commands' own use.
enum CliCommandFlag : uint32_t {
    CliCommandFlagDefault = 0,
    CliCommandFlagParallelSafe = 1,
    CliCommandFlagInsomniaSafe = 2,
    CliCommandFlagDontAttachStdio = 4,
    CliCommandFlagUseShellThread = 8,
    CliCommandFlagExternal = 16,
};

// `args` holds the text after the command name and one separating space; the command may change it.
typedef void (*CliCommandExecuteCallback)(PipeSide* pipe, OrvoString* args, void* context);

typedef struct {
    void* context;
    CliCommandExecuteCallback execute_callback;
    CliCommandFlag flags;
    size_t stack_depth;  // bytes of stack for the command's own thread
} CliRegistryCommand;

// Where commands loaded from storage would come from; no such commands exist in this firmware.
typedef struct {
    const char* search_directory;
    const char* fal_prefix;
    const char* appid;
} CliCommandExternalConfig;

typedef struct CliRegistry CliRegistry;

CliRegistry* cli_registry_alloc(void);
void cli_registry_free(CliRegistry* registry);
// With a stack of 4096 bytes.
void cli_registry_add_command(CliRegistry* registry, const char* name, CliCommandFlag flags,
                              CliCommandExecuteCallback callback, void* context);
// Inserts the command, or replaces the one of the same name. The name must not contain a space, and a
// command cannot both use the shell's thread and go without standard I/O.
void cli_registry_add_command_ex(CliRegistry* registry, const char* name, CliCommandFlag flags,
                                 CliCommandExecuteCallback callback, void* context, size_t stack_size);
// Copies the command into `result` when found; `result` is untouched otherwise.
bool cli_registry_get_command(CliRegistry* registry, const OrvoString* command, CliRegistryCommand* result);
// Held around any walk of the dictionary.
void cli_registry_lock(CliRegistry* registry);
void cli_registry_unlock(CliRegistry* registry);

#ifdef __cplusplus
}

constexpr CliCommandFlag operator|(CliCommandFlag a, CliCommandFlag b) {
    return static_cast<CliCommandFlag>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b));
}

// Command names, owned by the dictionary.
using CliRegistryName = std::basic_string<char, std::char_traits<char>, orvo::Allocator<char>>;

struct CliRegistryNameHash {
    using is_transparent = void;
    size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
};

struct CliRegistryNameEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return a == b; }
};

// Iteration order is the dictionary's own; names are not sorted.
using CliRegistryCommandDict =
    std::unordered_map<CliRegistryName, CliRegistryCommand, CliRegistryNameHash, CliRegistryNameEqual,
                       orvo::Allocator<std::pair<const CliRegistryName, CliRegistryCommand>>>;

// The dictionary itself, to be walked under cli_registry_lock.
CliRegistryCommandDict& cli_registry_get_commands(CliRegistry* registry);
#endif
