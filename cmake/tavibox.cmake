# Helpers for declaring the two kinds of code.

# Simulation code: may use anything the host offers.
function(tavibox_sim_library name)
    add_library(${name} STATIC ${ARGN})
    target_compile_options(${name} PRIVATE ${TAVIBOX_WARNINGS})
endfunction()

# Firmware code: portable C++ without exceptions or RTTI; reaches the chip only through platform headers.
function(tavibox_firmware_library name)
    add_library(${name} STATIC ${ARGN})
    target_compile_options(${name} PRIVATE ${TAVIBOX_WARNINGS} ${TAVIBOX_FIRMWARE_FLAGS})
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
