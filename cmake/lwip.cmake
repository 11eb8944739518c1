# lwIP 2.1.3 from Debian's source package (fetched by ./tavibox setup). Only located here: the stack is
# compiled with the firmware's lwipopts.h and port where that port is built. TAVIBOX_SOURCES_DIR comes from
# mbedtls.cmake, which is included first.
file(GLOB lwip_dirs LIST_DIRECTORIES true "${TAVIBOX_SOURCES_DIR}/lwip/lwip-2.1.3*")
list(SORT lwip_dirs COMPARE NATURAL)
list(POP_BACK lwip_dirs TAVIBOX_LWIP_DIR)
if(NOT TAVIBOX_LWIP_DIR OR NOT EXISTS "${TAVIBOX_LWIP_DIR}/src/include/lwip/init.h")
    message(FATAL_ERROR "lwIP 2.1.3 source not found in ${TAVIBOX_SOURCES_DIR}/lwip: run ./tavibox setup")
endif()
message(STATUS "lwIP source: ${TAVIBOX_LWIP_DIR}")

# The stack as the firmware runs it: IPv6 only, Ethernet, the IP thread with core locking, compiled with our
# options (targets/r9/lwip/lwipopts.h) and our port on the Kernel. A firmware archive like any other, so its
# heap and output are the firmware's.
set(TAVIBOX_LWIP_PORT_DIR ${PROJECT_SOURCE_DIR}/targets/r9/lwip)
set(lwip_sources
    ${TAVIBOX_LWIP_DIR}/src/core/init.c
    ${TAVIBOX_LWIP_DIR}/src/core/def.c
    ${TAVIBOX_LWIP_DIR}/src/core/inet_chksum.c
    ${TAVIBOX_LWIP_DIR}/src/core/ip.c
    ${TAVIBOX_LWIP_DIR}/src/core/mem.c
    ${TAVIBOX_LWIP_DIR}/src/core/memp.c
    ${TAVIBOX_LWIP_DIR}/src/core/netif.c
    ${TAVIBOX_LWIP_DIR}/src/core/pbuf.c
    ${TAVIBOX_LWIP_DIR}/src/core/raw.c
    ${TAVIBOX_LWIP_DIR}/src/core/stats.c
    ${TAVIBOX_LWIP_DIR}/src/core/sys.c
    ${TAVIBOX_LWIP_DIR}/src/core/tcp.c
    ${TAVIBOX_LWIP_DIR}/src/core/tcp_in.c
    ${TAVIBOX_LWIP_DIR}/src/core/tcp_out.c
    ${TAVIBOX_LWIP_DIR}/src/core/timeouts.c
    ${TAVIBOX_LWIP_DIR}/src/core/udp.c
    ${TAVIBOX_LWIP_DIR}/src/core/ipv6/ethip6.c
    ${TAVIBOX_LWIP_DIR}/src/core/ipv6/icmp6.c
    ${TAVIBOX_LWIP_DIR}/src/core/ipv6/inet6.c
    ${TAVIBOX_LWIP_DIR}/src/core/ipv6/ip6.c
    ${TAVIBOX_LWIP_DIR}/src/core/ipv6/ip6_addr.c
    ${TAVIBOX_LWIP_DIR}/src/core/ipv6/ip6_frag.c
    ${TAVIBOX_LWIP_DIR}/src/core/ipv6/mld6.c
    ${TAVIBOX_LWIP_DIR}/src/core/ipv6/nd6.c
    ${TAVIBOX_LWIP_DIR}/src/api/err.c
    ${TAVIBOX_LWIP_DIR}/src/api/tcpip.c
    ${TAVIBOX_LWIP_DIR}/src/netif/ethernet.c)
# Third-party code: its warnings are not ours to fix (our -Werror stays on the port).
set_source_files_properties(${lwip_sources} PROPERTIES COMPILE_OPTIONS -w)

tavibox_firmware_library(lwip ${lwip_sources} ${TAVIBOX_LWIP_PORT_DIR}/lwip_glue.cpp)
target_include_directories(lwip SYSTEM PUBLIC ${TAVIBOX_LWIP_PORT_DIR} ${TAVIBOX_LWIP_DIR}/src/include)
target_link_libraries(lwip PUBLIC orvo_core orvo_hal)
