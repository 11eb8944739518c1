#!/usr/bin/env python3
"""Size report of the firmware image built for the chip.

Reads the linker's map (what each library put in the image after unused sections were dropped), the call
graph and frame sizes the compiler wrote beside each object (-fcallgraph-info=su), and the boot tables and
thread creations in the sources, and prints:
  - flash and static RAM per subsystem and per library, the heap, and RAM in total;
  - which code uses double-precision arithmetic (software floating point on this single-precision FPU);
  - the largest stack frames;
  - the worst case stack of each thread entry where the call graph is known, against its stack size.
"""
import argparse
import collections
import os
import re
import subprocess
import sys

# Libraries by subsystem. A library not listed here is reported under its own name.
SUBSYSTEMS = [
    ("Kernel", ["orvo_core", "orvo_print", "print_format", "toolbox_r9"]),
    ("HAL", ["orvo_hal_base", "orvo_hal", "orvo_hal_crypto", "orvo_hal_crypto_random", "orvo_hal_crypto_psa_storage",
             "orvo_hal_crypto_wrapped_keys"]),
    ("Link", ["intercom", "containers", "cli_intercom"]),
    ("CLI", ["cli", "cli_r9", "cli_commands_common"]),
    ("Wi-Fi", ["wifi", "network"]),
    ("lwIP", ["lwip"]),
    ("Mbed TLS", ["mbedtls_firmware"]),
    ("BLE", ["ble", "ble_service", "ble_worker"]),
    ("Matter", ["matter", "matter_glue", "matter_platform", "matter_zap"]),
    ("Status lights", ["status_lights"]),
    ("Crypto services", ["crypto_command", "tls_crypto", "crypto_backup"]),
    ("Device services", ["input", "startup_dfu_hook", "nvm"]),
    ("Factory tools", ["crypto_test", "nvm_test", "wifi_rf_test", "wifi_calibration", "wifi_cli_test", "ble_test",
                       "ble_per_test", "ble_ibeacon", "ble_usart_echo"]),
    ("Boot tables and Init", ["r9_firmware", "r9_cli_commands"]),
]
RUNTIME = "C/C++ runtime"
STAND_INS = "link-only stand-ins"

FLASH_ONLY = {".text", ".ARM.exidx", ".ARM.extab", ".init_array", ".preinit_array", ".fini_array", ".rodata"}
FLASH_AND_RAM = {".data"}
RAM_ONLY = {".bss"}

# The hardware frame pushed on a thread's stack when an exception preempts it with the FPU context active
# (8 core registers, 18 FPU words and alignment); handlers themselves run on the main stack.
EXCEPTION_FRAME = 104


def library_of(path):
    """The library (archive name without lib/.a) or runtime an input file of the map belongs to."""
    match = re.search(r"lib([A-Za-z0-9_+-]+)\.a\(", path)
    if path.startswith("/usr/") or "arm-none-eabi" in path:
        return RUNTIME
    if match:
        return match.group(1)
    if "r9_link_stubs.dir" in path or "r9_image.dir" in path:
        return STAND_INS
    return path


def subsystem_of(library):
    for subsystem, libraries in SUBSYSTEMS:
        if library in libraries:
            return subsystem
    return library


def parse_map(path):
    """Input sections placed in the image: (output section, input section, size, file); and the cross
    reference table: symbol -> files that refer to it."""
    placed = []
    references = collections.defaultdict(list)
    with open(path) as f:
        lines = f.read().splitlines()
    i = 0
    while i < len(lines) and not lines[i].startswith("Linker script and memory map"):
        i += 1
    output = None
    pending = None
    while i < len(lines):
        line = lines[i]
        i += 1
        if line.startswith("Cross Reference Table"):
            break
        head = re.match(r"^(\.[^\s]+)(\s+0x[0-9a-f]+\s+0x[0-9a-f]+)?", line)
        if head:
            output = head.group(1)
            continue
        if line.startswith(" *fill*"):
            fields = line.split()
            if len(fields) >= 3:
                placed.append((output, "*fill*", int(fields[2], 16), "padding"))
            continue
        full = re.match(r"^ (\.[^\s]+|COMMON)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(.+)$", line)
        if full:
            placed.append((output, full.group(1), int(full.group(3), 16), full.group(4).strip()))
            pending = None
            continue
        alone = re.match(r"^ (\.[^\s]+|COMMON)$", line)
        if alone:
            pending = alone.group(1)
            continue
        rest = re.match(r"^\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(.+)$", line)
        if rest and pending:
            placed.append((output, pending, int(rest.group(2), 16), rest.group(3).strip()))
            pending = None
            continue
    symbol = None
    for line in lines[i:]:
        if not line.strip():
            continue
        fields = line.split()
        if not line.startswith(" ") and len(fields) >= 2:
            symbol = fields[0]
        elif symbol and len(fields) == 1:
            references[symbol].append(fields[0])
    return placed, references


def group_by_number(value):
    return f"{value:,}"


def parse_callgraph(build_dir):
    """Every function's own frame and its calls, from the .ci files: name -> (frame, qualifier, label),
    name -> set of callees ("__indirect_call" for calls through pointers)."""
    frames = {}
    calls = collections.defaultdict(set)
    node = re.compile(r'node:\s*\{\s*title:\s*"([^"]+)"\s*label:\s*"([^"]*)"')
    edge = re.compile(r'edge:\s*\{\s*sourcename:\s*"([^"]+)"\s*targetname:\s*"([^"]+)"')
    for root, _, files in os.walk(build_dir):
        for name in files:
            if not name.endswith(".ci"):
                continue
            with open(os.path.join(root, name), errors="replace") as f:
                text = f.read()
            for title, label in node.findall(text):
                parts = label.split("\\n")
                usage = re.match(r"(\d+) bytes \(([^)]*)\)", parts[-1]) if parts else None
                if usage:
                    size = int(usage.group(1))
                    if title not in frames or frames[title][0] < size:
                        frames[title] = (size, usage.group(2), parts[0], parts[1] if len(parts) > 2 else "")
            for source, target in edge.findall(text):
                calls[source].add(target)
    return frames, calls


def symbol_of(title):
    """The linker symbol of a call-graph node (functions local to a file are titled "file:symbol")."""
    return title.rsplit(":", 1)[-1]


def image_functions(nm, elf):
    out = subprocess.run([nm, "--defined-only", elf], capture_output=True, text=True, check=True).stdout
    return {line.split()[-1] for line in out.splitlines() if len(line.split()) == 3 and line.split()[1] in "tTwW"}


def worst_case(entry, frames, calls, in_image):
    """Deepest stack below `entry` along direct calls: (bytes, notes). Calls through pointers, recursion and
    functions without a known frame (the C runtime) are named in the notes, not added."""
    notes = set()
    memo = {}
    active = set()

    def depth(function):
        if function in memo:
            return memo[function]
        if function == "__indirect_call":
            notes.add("calls through pointers")
            return 0
        if function not in frames:
            if symbol_of(function) in in_image:
                notes.add("C runtime calls")
            return 0
        if function in active:
            notes.add(f"recursion through {frames[function][2].split('(')[0].split()[-1]}")
            return 0
        active.add(function)
        size, qualifier, _, _ = frames[function]
        if qualifier != "static":
            notes.add(f"{qualifier} frame")
        deepest = max((depth(callee) for callee in calls.get(function, ())), default=0)
        active.discard(function)
        memo[function] = size + deepest
        return memo[function]

    return depth(entry), sorted(notes)


def thread_entries(source_dir):
    """(thread, entry function, stack bytes, kind, source file) of every thread the firmware starts from a
    table or by name."""
    entries = []
    tables = os.path.join(source_dir, "targets/r9/src/applications.cpp")
    if os.path.exists(tables):
        text = open(tables).read()
        for function, name, size in re.findall(r'\{(\w+), "([^"]+)", "[^"]*", (\d+)\}', text):
            entries.append((name, function, int(size), "service", None))
        for function, name, size in re.findall(r'\{(\w+), "([^"]+)", (\d+), CliCommandFlag', text):
            entries.append((f"command {name}", function, int(size), "command", None))
    for top in ("targets", "lib", "applications"):
        for root, _, files in os.walk(os.path.join(source_dir, top)):
            for file in files:
                if not file.endswith((".cpp", ".c")):
                    continue
                text = open(os.path.join(root, file), errors="replace").read()
                for name, size, function in re.findall(r'orvo_thread_alloc_ex\(\s*"([^"]+)",\s*(\w+),\s*(\w+)', text):
                    if not size.isdigit():
                        constant = re.search(rf"\b{size}\s*=\s*(\d+)", text)
                        if not constant:
                            continue
                        size = constant.group(1)
                    entries.append((name, function, int(size), "thread",
                                    os.path.relpath(os.path.join(root, file), source_dir)))
    options = os.path.join(source_dir, "targets/r9/lwip/lwipopts.h")
    if os.path.exists(options):
        text = open(options).read()
        name = re.search(r'#define TCPIP_THREAD_NAME "([^"]+)"', text)
        size = re.search(r"#define TCPIP_THREAD_STACKSIZE (\d+)", text)
        if name and size:
            entries.append((name.group(1), "tcpip_thread", int(size.group(1)), "thread", None))
    return entries


def function_named(short, frames, source=None):
    """The call-graph node of a function given by its source name (plain or mangled in the graph), in
    `source` when given."""
    if short in frames:
        return short
    found = None
    for title, (_, _, label, location) in frames.items():
        name = re.sub(r"\(.*$", "", label).split("::")[-1].split()[-1] if label else ""
        if name == short:
            if source is None or source in location:
                return title
            found = found or title
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--map", required=True)
    parser.add_argument("--elf", required=True)
    parser.add_argument("--nm", required=True)
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--heap-size", type=int, required=True)
    parser.add_argument("--output", required=True)
    args = parser.parse_args()

    placed, references = parse_map(args.map)
    flash = collections.Counter()
    ram = collections.Counter()
    heap = 0
    for output, section, size, path in placed:
        library = library_of(path)
        if output in RAM_ONLY and "heap_region" in section:
            heap += size
            continue
        if output in FLASH_ONLY or output in FLASH_AND_RAM:
            flash[library] += size
        if output in RAM_ONLY or output in FLASH_AND_RAM:
            ram[library] += size

    out = []
    out.append("Firmware image for the Cortex-M4F (-Os, hardware single-precision floating point), linked with")
    out.append("--gc-sections against link-only stand-ins of the platform (scheduler, chip, network processor).")
    out.append("The stand-ins are listed apart; the scheduler and the vendor SDK are not in these figures.")
    out.append("")
    out.append(f"{'subsystem':<24}{'flash':>10}{'static RAM':>12}")
    by_subsystem_flash = collections.Counter()
    by_subsystem_ram = collections.Counter()
    for library in set(flash) | set(ram):
        if library in (STAND_INS, "padding"):
            continue
        by_subsystem_flash[subsystem_of(library)] += flash[library]
        by_subsystem_ram[subsystem_of(library)] += ram[library]
    order = [s for s, _ in SUBSYSTEMS] + sorted(set(by_subsystem_flash) - {s for s, _ in SUBSYSTEMS} - {RUNTIME})
    order.append(RUNTIME)
    for subsystem in order:
        if subsystem in by_subsystem_flash or subsystem in by_subsystem_ram:
            out.append(f"{subsystem:<24}{group_by_number(by_subsystem_flash[subsystem]):>10}"
                       f"{group_by_number(by_subsystem_ram[subsystem]):>12}")
    padding_flash, padding_ram = flash["padding"], ram["padding"]
    out.append(f"{'alignment':<24}{group_by_number(padding_flash):>10}{group_by_number(padding_ram):>12}")
    total_flash = sum(by_subsystem_flash.values()) + padding_flash
    total_ram = sum(by_subsystem_ram.values()) + padding_ram
    out.append(f"{'firmware total':<24}{group_by_number(total_flash):>10}{group_by_number(total_ram):>12}"
               f"   ({total_flash / 1024:.1f} KiB flash)")
    out.append(f"{'heap (orvo_hal)':<24}{'':>10}{group_by_number(heap):>12}"
               f"   (configured {group_by_number(args.heap_size)})")
    out.append(f"{'RAM in total':<24}{'':>10}{group_by_number(total_ram + heap):>12}"
               f"   (static RAM + heap, before task stacks from the heap)")
    out.append(f"{STAND_INS:<24}{group_by_number(flash[STAND_INS]):>10}{group_by_number(ram[STAND_INS]):>12}"
               f"   (not firmware; not in the totals)")
    out.append("")
    out.append(f"{'library':<24}{'subsystem':<22}{'flash':>10}{'static RAM':>12}")
    for library in sorted(set(flash) | set(ram), key=lambda l: (-(flash[l] + ram[l]), l)):
        if library in ("padding",):
            continue
        out.append(f"{library:<24}{subsystem_of(library):<22}{group_by_number(flash[library]):>10}"
                   f"{group_by_number(ram[library]):>12}")

    # Largest static RAM objects, so that pools and buffers can be checked against what they serve.
    objects = sorted(((size, section, library_of(path)) for output, section, size, path in placed
                      if output in RAM_ONLY | FLASH_AND_RAM and section != "*fill*"), reverse=True)
    out.append("")
    out.append("Largest static RAM objects")
    for size, section, library in objects[:12]:
        out.append(f"{group_by_number(size):>10}  {section}  ({library})")

    # Double precision has no hardware on this FPU: every such operation is a runtime call.
    soft = sorted(s for s in references if re.match(r"__aeabi_(d|[fil]2d|ui2d|ul2d|l2d|cd)", s))
    users = collections.defaultdict(set)
    for symbol in soft:
        for path in references[symbol]:
            library = library_of(path)
            if library != RUNTIME:
                member = re.search(r"\(([^)]+)\)", path)
                users[library].add(member.group(1) if member else path)
    out.append("")
    if users:
        out.append("Double-precision arithmetic (software floating point on this FPU) is used by:")
        for library in sorted(users):
            out.append(f"  {library}: {', '.join(sorted(users[library]))}")
        helpers = sum(size for output, section, size, path in placed
                      if library_of(path) == RUNTIME and re.search(r"(adddf3|muldf3|divdf3|cmpdf2|fixdfsi|"
                                                                  r"fixunsdfsi|floatsidf|floatunsidf|extendsfdf2|"
                                                                  r"truncdfsf2|fixdfdi|fixunsdfdi|floatdidf|"
                                                                  r"floatundidf|aeabi_d|dp|df)", path))
        out.append(f"  software double-precision helpers in the image: about {group_by_number(helpers)} bytes")
    else:
        out.append("No double-precision arithmetic in the image.")

    # Stacks.
    frames, calls = parse_callgraph(args.build_dir)
    in_image = image_functions(args.nm, args.elf)
    present = {title: value for title, value in frames.items() if symbol_of(title) in in_image}
    out.append("")
    out.append("Largest stack frames in the image (-fstack-usage)")
    for title, (size, qualifier, label, location) in sorted(present.items(), key=lambda kv: -kv[1][0])[:20]:
        path, _, line = location.partition(":")
        full = os.path.normpath(os.path.join(args.build_dir, path))
        where = (os.path.relpath(full, args.source_dir) + ":" + line if full.startswith(args.source_dir + "/")
                 else os.path.basename(path))
        out.append(f"{size:>8}  {label}  ({where}{'' if qualifier == 'static' else ', ' + qualifier})")

    thread_start = present.get(function_named("thread_body", present, "lib/orvo/core/thread.cpp") or "", (0,))[0]
    command_start = present.get(function_named("command_thread", present, "lib/cli/") or "", (0,))[0]
    out.append("")
    out.append("Worst case stack per thread entry along direct calls (+ the Kernel's thread start"
               f" {thread_start} bytes, + {EXCEPTION_FRAME} bytes of exception frame)")
    out.append(f"{'thread':<24}{'entry':<28}{'stack':>8}{'worst':>8}  notes")
    for name, function, stack, kind, source in thread_entries(args.source_dir):
        title = function_named(function, present, source)
        if not title:
            out.append(f"{name:<24}{function:<28}{stack:>8}{'?':>8}  not in the image's call graph")
            continue
        depth, notes = worst_case(title, frames, calls, in_image)
        depth += thread_start + EXCEPTION_FRAME + (command_start if kind == "command" else 0)
        verdict = "" if depth <= stack else "EXCEEDS the stack; "
        out.append(f"{name:<24}{function:<28}{stack:>8}{depth:>8}  {verdict}{', '.join(notes) or 'complete'}")
    out.append("(Calls through pointers - event-loop callbacks, commands run by the shell, handlers - are not "
               "followed: a figure with that note is a lower bound.)")

    text = "\n".join(out) + "\n"
    with open(args.output, "w") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
