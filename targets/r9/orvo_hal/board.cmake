# The board's lowest layer, beneath the Kernel: cycle counter and delays, the heap region, the interrupt
# accounting and exception names the Kernel's reports use, and the debug hooks. It has its own fault path.
tavibox_firmware_library(orvo_hal_base
    ${CMAKE_CURRENT_LIST_DIR}/orvo_hal_base_check.cpp
    ${CMAKE_CURRENT_LIST_DIR}/orvo_hal_cortex.cpp
    ${CMAKE_CURRENT_LIST_DIR}/orvo_hal_debug.cpp
    ${CMAKE_CURRENT_LIST_DIR}/orvo_hal_interrupt_info.cpp
    ${CMAKE_CURRENT_LIST_DIR}/orvo_hal_memory.cpp)
# The debug hooks' header names the Kernel's log handler type (a declaration, no call).
target_include_directories(orvo_hal_base PUBLIC ${CMAKE_CURRENT_LIST_DIR} ${PROJECT_SOURCE_DIR}/lib)
# The heap region's size is a build setting.
target_compile_definitions(orvo_hal_base PRIVATE ORVO_HAL_HEAP_SIZE=${TAVIBOX_HEAP_SIZE})
target_link_libraries(orvo_hal_base PUBLIC platform_chip)

# The board support of the R9 target above the Kernel: start-up, clocks, pins and interrupts, DMA, serial ports, PWM, the
# encoder's decoder, the random generator and device information.
tavibox_firmware_library(orvo_hal
    ${CMAKE_CURRENT_LIST_DIR}/orvo_hal.cpp
    ${CMAKE_CURRENT_LIST_DIR}/orvo_hal_bus.cpp
    ${CMAKE_CURRENT_LIST_DIR}/orvo_hal_clock.cpp
    ${CMAKE_CURRENT_LIST_DIR}/orvo_hal_dma.cpp
    ${CMAKE_CURRENT_LIST_DIR}/orvo_hal_fault.cpp
    ${CMAKE_CURRENT_LIST_DIR}/orvo_hal_gpio.cpp
    ${CMAKE_CURRENT_LIST_DIR}/orvo_hal_info.cpp
    ${CMAKE_CURRENT_LIST_DIR}/orvo_hal_interrupt.cpp
    ${CMAKE_CURRENT_LIST_DIR}/orvo_hal_os.cpp
    ${CMAKE_CURRENT_LIST_DIR}/orvo_hal_pwm.cpp
    ${CMAKE_CURRENT_LIST_DIR}/orvo_hal_qei.cpp
    ${CMAKE_CURRENT_LIST_DIR}/orvo_hal_random.cpp
    ${CMAKE_CURRENT_LIST_DIR}/orvo_hal_resources.cpp
    ${CMAKE_CURRENT_LIST_DIR}/orvo_hal_serial.cpp
    ${CMAKE_CURRENT_LIST_DIR}/orvo_hal_serial_control.cpp
    ${CMAKE_CURRENT_LIST_DIR}/orvo_hal_vectors.cpp
    ${CMAKE_CURRENT_LIST_DIR}/orvo_hal_version.cpp)
target_include_directories(orvo_hal PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(orvo_hal PUBLIC orvo_hal_base orvo_core toolbox_r9 platform_chip platform_rtos)
# Device information asks the network processor for its firmware version and addresses.
target_link_libraries(orvo_hal PUBLIC platform_nwp)
