# Helpers for declaring the two kinds of code.

# Simulation code: may use anything the host offers.
function(tavibox_sim_library name)
    add_library(${name} STATIC ${ARGN})
    target_compile_options(${name} PRIVATE ${TAVIBOX_WARNINGS})
endfunction()

# Firmware code: portable C++ without exceptions or RTTI; reaches the chip only through platform headers.
# It calls the C library by its usual names (malloc, printf, main, ...) and defines them itself; in each
# firmware archive those symbols are renamed, calls and definitions alike (firmware_symbols.txt), so the
# host process that runs the simulated chip keeps its own C library.
set(TAVIBOX_FIRMWARE_SYMBOLS ${CMAKE_CURRENT_LIST_DIR}/firmware_symbols.txt)
function(tavibox_firmware_library name)
    add_library(${name} STATIC ${ARGN})
    # A changed symbol list rebuilds the archive.
    set_source_files_properties(${ARGN} PROPERTIES OBJECT_DEPENDS ${TAVIBOX_FIRMWARE_SYMBOLS})
    # Fortified calls (__printf_chk and friends) would bypass the renaming.
    target_compile_options(${name} PRIVATE ${TAVIBOX_WARNINGS} ${TAVIBOX_FIRMWARE_FLAGS} -U_FORTIFY_SOURCE)
    add_custom_command(TARGET ${name} POST_BUILD
        COMMAND ${CMAKE_OBJCOPY} --redefine-syms=${TAVIBOX_FIRMWARE_SYMBOLS} $<TARGET_FILE:${name}>
        COMMENT "Binding ${name} to the firmware's C library" VERBATIM)
    set_property(GLOBAL APPEND PROPERTY TAVIBOX_FIRMWARE_ARCHIVES ${name})
endfunction()

# A GoogleTest executable; every test case runs in its own process so no simulated state leaks.
function(tavibox_test name)
    cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_compile_options(${name} PRIVATE ${TAVIBOX_WARNINGS})
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
        PROPERTIES ENVIRONMENT "${TAVIBOX_TEST_ENV}")
endfunction()

# The simulator handles the chip's faults itself (host SIGSEGV/SIGBUS/SIGFPE/SIGILL become the chip's
# fault path), so the sanitizers must leave those signals to it.
set(TAVIBOX_TEST_ENV
    "ASAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:allow_user_segv_handler=1:detect_stack_use_after_return=0"
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
