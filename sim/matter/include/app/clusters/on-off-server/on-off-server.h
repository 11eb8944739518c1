// The On/Off cluster's server: the OnOff attribute driven by commands, and StartUpOnOff applied at start.
#pragma once

#include "app/util/attribute-storage.h"
#include "system/SystemLayer.h"

namespace chip {
namespace DeviceLayer {
// The timer layer that runs the timed-off timer of onWithTimedOff.
System::Layer& SystemLayer();
}
}  // namespace chip

namespace chip {
namespace app {
namespace Clusters {
namespace OnOff {
namespace Attributes {
namespace OnOff {
inline constexpr AttributeId Id = 0x0000;
}
namespace StartUpOnOff {
inline constexpr AttributeId Id = 0x4003;
}
}  // namespace Attributes
namespace Commands {
namespace Off {
inline constexpr CommandId Id = 0x00;
}
namespace On {
inline constexpr CommandId Id = 0x01;
}
namespace Toggle {
inline constexpr CommandId Id = 0x02;
}
}  // namespace Commands
// clusterInit treats a stored 0xFF as null, which leaves OnOff unchanged.
enum class StartUpOnOffEnum : uint8_t { kOff = 0, kOn = 1, kToggle = 2 };
}  // namespace OnOff
}  // namespace Clusters
}  // namespace app
}  // namespace chip

// A single instance serves every endpoint, so it has only one timed-off timer and one remembered
// endpoint between them.
class OnOffServer {
  public:
    using Status = chip::Protocols::InteractionModel::Status;

    // Constructed on the first call. Its address is the context pointer passed to the timer, so
    // TimedOff finds the same instance.
    static OnOffServer& Instance() {
        static OnOffServer server;
        return server;
    }

    // Reads one byte, and any nonzero value counts as on. On a failed read the output parameter is
    // left untouched.
    Status getOnOffValue(chip::EndpointId endpoint, bool* currentOnOffValue) {
        uint8_t value = 0;
        Status status = emberAfReadAttribute(endpoint, chip::app::Clusters::OnOff::Id,
                                             chip::app::Clusters::OnOff::Attributes::OnOff::Id, &value, 1);
        if (status == Status::Success) *currentOnOffValue = value != 0;
        return status;
    }

    // Off, On or Toggle on the endpoint's OnOff attribute.
    Status setOnOffValue(chip::EndpointId endpoint, chip::CommandId command, bool initiatedByLevelChange) {
        (void)initiatedByLevelChange;
        namespace Commands = chip::app::Clusters::OnOff::Commands;
        bool current = false;
        // The current value is read even for Off and On, so a failed read aborts the command
        // before any write.
        Status status = getOnOffValue(endpoint, &current);
        if (status != Status::Success) return status;
        bool next;
        if (command == Commands::Off::Id)
            next = false;
        else if (command == Commands::On::Id)
            next = true;
        else if (command == Commands::Toggle::Id)
            next = !current;
        else
            return Status::UnsupportedCommand;
        // The boolean is written as a single byte: 1 for on, 0 for off.
        const uint8_t value = next ? 1 : 0;
        return emberAfWriteAttribute(endpoint, chip::app::Clusters::OnOff::Id,
                                     chip::app::Clusters::OnOff::Attributes::OnOff::Id, &value,
                                     ZCL_BOOLEAN_ATTRIBUTE_TYPE);
    }

    // OnWithTimedOff (the Lighting feature): on for `onTime` tenths of a second, then off; with the
    // accept-only-when-on bit set, nothing happens while the plug is off.
    Status onWithTimedOff(chip::EndpointId endpoint, uint8_t onOffControl, uint16_t onTime,
                          uint16_t offWaitTime) {
        bool current = false;
        Status status = getOnOffValue(endpoint, &current);
        if (status != Status::Success) return status;
        // When bit 0 of onOffControl is set and the plug is off, the command answers Success
        // without touching anything.
        if ((onOffControl & 0x01) && !current) return Status::Success;
        // Both times are written little-endian to the attributes at 0x4001 and 0x4002, and the
        // results of those writes are ignored.
        const uint8_t on_time[2] = {static_cast<uint8_t>(onTime), static_cast<uint8_t>(onTime >> 8)};
        const uint8_t off_wait[2] = {static_cast<uint8_t>(offWaitTime),
                                     static_cast<uint8_t>(offWaitTime >> 8)};
        (void)emberAfWriteAttribute(endpoint, chip::app::Clusters::OnOff::Id, 0x4001, on_time,
                                    ZCL_INT16U_ATTRIBUTE_TYPE);
        (void)emberAfWriteAttribute(endpoint, chip::app::Clusters::OnOff::Id, 0x4002, off_wait,
                                    ZCL_INT16U_ATTRIBUTE_TYPE);
        // The result of switching on is what the command returns, even though the timer is still
        // armed below it.
        status = setOnOffValue(endpoint, chip::app::Clusters::OnOff::Commands::On::Id, false);
        // A later call on another endpoint replaces this and cancels the earlier timer, which
        // leaves the first endpoint on.
        mTimedEndpoint = endpoint;
        chip::DeviceLayer::SystemLayer().CancelTimer(TimedOff, this);
        // 0xFFFF arms no timer, so the plug stays on. Otherwise the delay is 100 ms per unit: an
        // onTime of 50 gives 5000 ms, and even 65534 gives 6,553,400 ms, which fits in an unsigned
        // int.
        if (onTime != 0xFFFF)
            (void)chip::DeviceLayer::SystemLayer().StartTimer(chip::System::Clock::Timeout(100u * onTime),
                                                              TimedOff, this);
        return status;
    }

    // At start: the stored OnOff value as StartUpOnOff says (null keeps it).
    void clusterInit(chip::EndpointId endpoint) {
        // Any read failure, or the null value 0xFF, returns before any write.
        uint8_t startUp = 0xFF;
        if (emberAfReadAttribute(endpoint, chip::app::Clusters::OnOff::Id,
                                 chip::app::Clusters::OnOff::Attributes::StartUpOnOff::Id, &startUp,
                                 1) != Status::Success ||
            startUp == 0xFF)
            return;
        namespace Commands = chip::app::Clusters::OnOff::Commands;
        // 0 maps to Off and 1 to On; 2, and any other non-null value, maps to Toggle.
        const chip::CommandId command = startUp == 0   ? Commands::Off::Id
                                        : startUp == 1 ? Commands::On::Id
                                                       : Commands::Toggle::Id;
        (void)setOnOffValue(endpoint, command, false);
    }

  private:
    // Fires once after the on time. It zeroes the attribute at 0x4001 and then switches the
    // remembered endpoint off. offWaitTime plays no part in this timer.
    static void TimedOff(chip::System::Layer*, void* self) {
        auto* server = static_cast<OnOffServer*>(self);
        const uint8_t zero[2] = {0, 0};
        (void)emberAfWriteAttribute(server->mTimedEndpoint, chip::app::Clusters::OnOff::Id, 0x4001, zero,
                                    ZCL_INT16U_ATTRIBUTE_TYPE);
        (void)server->setOnOffValue(server->mTimedEndpoint, chip::app::Clusters::OnOff::Commands::Off::Id,
                                    false);
    }

    chip::EndpointId mTimedEndpoint = 0;
};
