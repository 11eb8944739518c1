# lwIP 2.1.3 from Debian's source package (fetched by ./tavibox setup). Only located here: the stack is
# built beside its port, with the firmware's lwipopts.h (targets/r9/lwip). TAVIBOX_SOURCES_DIR comes from
# mbedtls.cmake, which is included first.
file(GLOB lwip_dirs LIST_DIRECTORIES true "${TAVIBOX_SOURCES_DIR}/lwip/lwip-2.1.3*")
list(SORT lwip_dirs COMPARE NATURAL)
list(POP_BACK lwip_dirs TAVIBOX_LWIP_DIR)
if(NOT TAVIBOX_LWIP_DIR OR NOT EXISTS "${TAVIBOX_LWIP_DIR}/src/include/lwip/init.h")
    message(FATAL_ERROR "lwIP 2.1.3 source not found in ${TAVIBOX_SOURCES_DIR}/lwip: run ./tavibox setup")
endif()
message(STATUS "lwIP source: ${TAVIBOX_LWIP_DIR}")
