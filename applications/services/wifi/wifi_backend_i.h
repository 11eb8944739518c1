// The Wi-Fi service's instance, shared by the service (requests, link state) and the network data path
// (the IPv6 interface and the frames between the network processor, the IP stack and the host).
#pragma once

#include "lwip/netif.h"
#include "orvo/core/event_loop.h"
#include "orvo/core/event_loop_timer.h"
#include "orvo/core/message_queue.h"
#include "orvo/core/pubsub.h"
#include "orvo/core/semaphore.h"
#include "services/intercom/intercom.h"
#include "wifi_backend.h"

struct Wifi {
    OrvoEventLoop* event_loop;
    OrvoMessageQueue* event_queue;  // WifiEvent; all work reaches the service thread through it
    OrvoEventLoopTimer* info_timer;
    OrvoPubSub* event_pubsub;  // the record "wifi"
    Intercom* intercom;
    OrvoSemaphore* tcpip_lock;      // released by each function run on the IP thread for a waiting caller
    OrvoSemaphore* ip6_addr_valid;  // released on the IP thread once the link-local address is valid
    struct netif netif;
    WifiBackendState state;
    bool scan_in_progress;
};
