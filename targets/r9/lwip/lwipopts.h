// lwIP configuration of the firmware: an IPv6-only stack on one Ethernet interface (the Wi-Fi station),
// run by its own thread on the Kernel with core locking, serving the Matter transport.
#ifndef TAVIBOX_LWIPOPTS_H
#define TAVIBOX_LWIPOPTS_H

// --- operating system ---
#define NO_SYS 0
#define SYS_LIGHTWEIGHT_PROT 1
#define LWIP_TCPIP_CORE_LOCKING 1
#define LWIP_TCPIP_CORE_LOCKING_INPUT 0
#define TCPIP_THREAD_NAME "LwipWorker"
#define TCPIP_THREAD_STACKSIZE 2048
#define TCPIP_THREAD_PRIO 0  // the port starts every thread at the Kernel's default priority
#define TCPIP_MBOX_SIZE 6
// Calls into the core from outside the IP thread must hold the core lock: checked at run time.
#define LWIP_ASSERT_CORE_LOCKED() lwip_port_assert_core_locked()

// --- protocols ---
#define LWIP_IPV4 0
#define LWIP_IPV6 1
#define LWIP_ARP 0  // address resolution for IPv4 only: ARP frames belong to the host
#define LWIP_ETHERNET 1
#define LWIP_IPV6_MLD 1
#define LWIP_IPV6_AUTOCONFIG 1
#define LWIP_IPV6_DUP_DETECT_ATTEMPTS 1
#define LWIP_IPV6_DHCP6 0
#define LWIP_ND6_QUEUEING 1
#define LWIP_IPV6_FRAG 1
#define LWIP_IPV6_REASS 1
// Reassembly keeps its bookkeeping beside the fragment header, which holds it only with 32-bit pointers.
#define IPV6_FRAG_COPYHEADER 1
#define LWIP_ICMP6 1
#define LWIP_UDP 1
#define LWIP_TCP 1
#define LWIP_RAW 1
#define LWIP_DNS 0
#define LWIP_IGMP 0
#define LWIP_DHCP 0
#define LWIP_AUTOIP 0

// --- interfaces ---
#define LWIP_NETIF_STATUS_CALLBACK 1
#define LWIP_NETIF_LINK_CALLBACK 0
#define LWIP_NETIF_HOSTNAME 0
#define LWIP_NETIF_API 0
#define LWIP_HAVE_LOOPIF 0
#define LWIP_NETIF_LOOPBACK 0

// --- application interfaces: the raw API under the core lock only ---
#define LWIP_NETCONN 0
#define LWIP_SOCKET 0
#define LWIP_ERRNO_STDINCLUDE 1

// --- memory ---
// lwIP's own heap for outgoing packets (PBUF_RAM): running out drops a packet instead of halting the chip.
#define MEM_LIBC_MALLOC 0
#define MEMP_MEM_MALLOC 0
#define MEM_ALIGNMENT 8
#define MEM_SIZE (24 * 1024)
#define PBUF_POOL_SIZE 64
#define PBUF_POOL_BUFSIZE 1516
#define MEMP_NUM_PBUF 16
#define MEMP_NUM_UDP_PCB 6
#define MEMP_NUM_TCP_PCB 5
#define MEMP_NUM_TCP_PCB_LISTEN 4
#define MEMP_NUM_RAW_PCB 4
#define MEMP_NUM_MLD6_GROUP 4
#define MEMP_NUM_ND6_QUEUE 20
#define MEMP_NUM_TCPIP_MSG_API 8
#define MEMP_NUM_TCPIP_MSG_INPKT 8
#define MEMP_NUM_FRAG_PBUF 15
#define MEMP_NUM_TCP_SEG 9
#define MEMP_NUM_REASSDATA 4
#define MEMP_NUM_SYS_TIMEOUT (LWIP_NUM_SYS_TIMEOUT_INTERNAL + 8)

// --- TCP: segments sized for the IPv6 minimum MTU ---
#define TCP_MSS 1220
#define TCP_SND_BUF (2 * TCP_MSS)
#define TCP_WND (4 * TCP_MSS)

// --- checksums in software, diagnostics off ---
#define CHECKSUM_GEN_IP6 1
#define CHECKSUM_GEN_UDP 1
#define CHECKSUM_GEN_TCP 1
#define CHECKSUM_GEN_ICMP6 1
#define CHECKSUM_CHECK_IP6 1
#define CHECKSUM_CHECK_UDP 1
#define CHECKSUM_CHECK_TCP 1
#define CHECKSUM_CHECK_ICMP6 1
#define LWIP_STATS 0  // LWIP_DEBUG stays undefined: no debug messages

#ifdef __cplusplus
extern "C" {
#endif
void lwip_port_assert_core_locked(void);
#ifdef __cplusplus
}
#endif

#endif  // TAVIBOX_LWIPOPTS_H
