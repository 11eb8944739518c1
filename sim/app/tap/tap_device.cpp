/*
 * Creates Linux TAP interfaces and moves Ethernet frames through them. open checks the name, opens
 * the TUN device, creates the interface with TUNSETIFF, applies the MAC address, MTU and IPv6
 * setting, and brings it up; any failure closes what was opened and returns null with the reason.
 * start runs a reader thread that polls the interface and an eventfd. The destructor signals the
 * eventfd and joins that thread before closing both descriptors. write hands one frame straight to
 * the kernel from the calling thread.
 */
#include "tap_device.h"

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <net/if_arp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>

namespace sim::app {
namespace {

// Only permission errors get the CAP_NET_ADMIN hint; other errors return the plain system message.
std::string privilege_hint(int error) {
    if (error != EPERM && error != EACCES) return std::strerror(error);
    return std::string(std::strerror(error)) +
           " (a TAP interface needs CAP_NET_ADMIN: run as root, or in a namespace of your own with "
           "'unshare -rn')";
}

// Interface settings go through any socket of the network namespace.
bool configure(const TapDevice::Config& config, const std::string& name, std::string& why) {
    // The socket serves only as a handle for the interface ioctls.
    const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        why = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    ifreq request{};
    // Copying at most IFNAMSIZ-1 bytes into the zeroed request keeps the name terminated.
    std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
    bool ok = true;
    // After the first failure, later steps are skipped, so why holds the first error.
    auto step = [&](unsigned long command, const char* what) {
        if (ok && ioctl(sock, command, &request) < 0) {
            why = name + ": " + what + ": " + privilege_hint(errno);
            ok = false;
        }
    };
    if (config.mac) {
        request.ifr_hwaddr.sa_family = ARPHRD_ETHER;
        std::memcpy(request.ifr_hwaddr.sa_data, config.mac->data(), 6);
        step(SIOCSIFHWADDR, "setting its MAC address");
    }
    if (config.mtu) {
        request.ifr_mtu = *config.mtu;
        step(SIOCSIFMTU, "setting its MTU");
    }
    if (!config.ipv6) {
        // Before it comes up, so it never sends a single IPv6 packet.
        std::ofstream sysctl("/proc/sys/net/ipv6/conf/" + name + "/disable_ipv6");
        sysctl << "1\n";
    }
    // The read fills ifr_flags so that adding IFF_UP keeps the interface's other flags. If an
    // earlier step failed, both this read and the set are skipped.
    step(SIOCGIFFLAGS, "reading its flags");
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    step(SIOCSIFFLAGS, "bringing it up");
    // The socket is closed whether or not the steps succeeded.
    close(sock);
    return ok;
}

}  // namespace

std::unique_ptr<TapDevice> TapDevice::open(const Config& config, std::string& why) {
    // IFNAMSIZ counts the terminator, so names of 1 to 15 characters pass.
    if (config.name.empty() || config.name.size() >= IFNAMSIZ || config.name.find('/') != std::string::npos ||
        config.name.find_first_of(" \t\n%:") != std::string::npos) {
        why =
            "'" + config.name + "' is not an interface name (1 to 15 characters, no '/', ':', '%' or blanks)";
        return nullptr;
    }
    const int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        why = "/dev/net/tun: " + privilege_hint(errno);
        return nullptr;
    }
    ifreq request{};
    // IFF_NO_PI makes reads and writes carry bare Ethernet frames, with no packet-information
    // header in front.
    request.ifr_flags = IFF_TAP | IFF_NO_PI;
    std::strncpy(request.ifr_name, config.name.c_str(), IFNAMSIZ - 1);
    if (ioctl(fd, TUNSETIFF, &request) < 0) {
        why = config.name + ": " + privilege_hint(errno);
        close(fd);
        return nullptr;
    }
    // The configuration and the stored name use the name as the kernel left it in the request.
    const std::string name = request.ifr_name;
    if (!configure(config, name, why)) {
        close(fd);
        return nullptr;
    }
    // The eventfd exists only to wake the reader's poll when the object is destroyed.
    const int stop_fd = eventfd(0, EFD_CLOEXEC);
    if (stop_fd < 0) {
        why = std::string("eventfd: ") + std::strerror(errno);
        close(fd);
        return nullptr;
    }
    return std::unique_ptr<TapDevice>(new TapDevice(fd, stop_fd, name));
}

TapDevice::~TapDevice() {
    const uint64_t one = 1;
    // If start was never called, there is no thread to wake. An eventfd write must carry an 8-byte
    // counter.
    if (reader_.joinable()) {
        (void)!::write(stop_fd_, &one, sizeof one);
        reader_.join();
    }
    close(stop_fd_);
    close(fd_);
}

void TapDevice::start(std::function<void(Frame)> on_frame) {
    reader_ = std::thread([this, on_frame = std::move(on_frame)] { read_loop(on_frame); });
}

void TapDevice::read_loop(const std::function<void(Frame)>& on_frame) {
    // 64 KiB is enough for any frame the interface hands over, so one read returns one whole
    // frame.
    std::array<uint8_t, 65536> buffer;
    for (;;) {
        pollfd waits[2] = {{fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
        // Poll waits without a timeout; an interrupted wait is retried, and any other poll error
        // ends the thread.
        if (poll(waits, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // The stop signal is checked before data, so frames still pending when it fires are not
        // delivered.
        if (waits[1].revents) return;
        if (!(waits[0].revents & POLLIN)) {
            // An error or hang-up on the interface ends the thread, because no POLLIN will ever
            // follow.
            if (waits[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return;
            continue;
        }
        const ssize_t size = read(fd_, buffer.data(), buffer.size());
        if (size < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return;
        }
        // The frame is copied to the length that was read, and the callback takes it by value.
        on_frame(Frame(buffer.begin(), buffer.begin() + size));
    }
}

bool TapDevice::write(const Frame& frame) {
    // A short write counts as a failure.
    return ::write(fd_, frame.data(), frame.size()) == static_cast<ssize_t>(frame.size());
}

}  // namespace sim::app
