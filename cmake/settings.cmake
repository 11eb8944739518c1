# Build settings of the firmware image on the simulated chip.
# The chip leaves the firmware heap 156,616 bytes; the simulated chip gives it more room for tests.
if(TAVIBOX_TARGET_BUILD)
    set(TAVIBOX_HEAP_SIZE 156616 CACHE STRING "Bytes of the firmware heap region on the chip")
else()
    set(TAVIBOX_HEAP_SIZE 1048576 CACHE STRING "Bytes of the firmware heap region on the simulated chip")
endif()
set(TAVIBOX_TARGET_NUMBER 9 CACHE STRING "Hardware target number in the firmware version record")
set(TAVIBOX_FIRMWARE_ORIGIN "Official" CACHE STRING "Firmware origin in the firmware version record")
execute_process(COMMAND git -C ${PROJECT_SOURCE_DIR} config --get remote.origin.url
                OUTPUT_VARIABLE default_git_origin OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT default_git_origin)
    set(default_git_origin "unknown")
endif()
set(TAVIBOX_GIT_ORIGIN "${default_git_origin}" CACHE STRING "Source repository URL in the firmware version record")
