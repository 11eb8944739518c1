// The Wi-Fi service on the Kernel, started on a test thread between the stand-ins of wifi_fakes.h, with
// helpers that act as the link's receive thread and the driver's event thread.
#pragma once

#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kernel_fixture.h"
#include "orvo/core/pubsub.h"
#include "orvo/core/record.h"
#include "wifi_backend.h"
#include "wifi_fakes.h"

namespace wifi_test {

inline std::vector<int> published;  // states published on "wifi"

inline void on_state(const void* message, void*) {
    published.push_back(*static_cast<const uint8_t*>(message));
}

inline WifiRequest request(uint8_t type) {
    WifiRequest r{};
    r.type = type;
    return r;
}

inline WifiRequest connect_request(const std::string& ssid, const std::string& passphrase, uint8_t mode) {
    WifiRequest r = request(WifiRequestTypeConnect);
    memcpy(r.connect.credentials.ssid, ssid.data(), std::min(ssid.size(), sizeof r.connect.credentials.ssid));
    memcpy(r.connect.credentials.passphrase, passphrase.data(),
           std::min(passphrase.size(), sizeof r.connect.credentials.passphrase));
    r.connect.credentials.security_mode = mode;
    return r;
}

inline sl_wifi_module_state_stats_response_t module_state(uint8_t state_code, uint8_t reason_code) {
    sl_wifi_module_state_stats_response_t s{};
    s.state_code = state_code;
    s.reason_code = reason_code;
    return s;
}

class WifiTest : public test::KernelTest {
  protected:
    // On the test's Kernel thread: the records the service needs, then the service, then its "wifi" record.
    // `network`: create the record "network" here (else the caller started the IP stack).
    static void start_service(bool network = true) {
        orvo_record_create("intercom", &wifi_test::intercom_object);
        if (network) orvo_record_create("network", nullptr);
        orvo_thread_start(orvo_thread_alloc_ex("WifiSrv", 4096, wifi_srv, nullptr));
        auto* hub = static_cast<OrvoPubSub*>(orvo_record_open("wifi"));
        orvo_pubsub_subscribe(hub, on_state, nullptr);
    }

    // The link's receive thread delivering a frame on channel 1 (here: the caller's thread).
    static void deliver(const void* data, size_t size) {
        fakes.rx_callback[IntercomChannelWifi](static_cast<const uint8_t*>(data), size,
                                               fakes.rx_context[IntercomChannelWifi]);
    }
    static void deliver(const WifiRequest& r) { deliver(&r, sizeof r); }

    // The driver's event thread reporting a module state (here: the caller's thread).
    static sl_status_t report(uint8_t state_code, uint8_t reason_code) {
        auto stats = module_state(state_code, reason_code);
        return fakes.stats_callback(SL_WIFI_STATS_MODULE_STATE_EVENT, &stats, sizeof stats, fakes.stats_arg);
    }

    static void connect_ok() {
        deliver(connect_request("home", "secret123", WifiSecurityModeWpa2));
        orvo_delay_ms(10);
    }

    static size_t count_type(uint8_t type) {
        size_t n = 0;
        for (const WifiResponse& r : fakes.responses())
            n += r.type == type;
        return n;
    }

    void expect_alive() {
        EXPECT_TRUE(body_done);
        EXPECT_FALSE(halted()) << halt_reason();
    }
};

}  // namespace wifi_test
