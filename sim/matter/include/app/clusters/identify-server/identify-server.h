// The Identify cluster's server: IdentifyTime counts down once a second while the device identifies; the
// application's record for the endpoint is told when identification starts and stops.
#pragma once

#include "app/util/attribute-storage.h"
#include "platform/PlatformManager.h"
#include "system/SystemLayer.h"

namespace chip {
namespace app {
namespace Clusters {
namespace Identify {
inline constexpr ClusterId Id = 0x0003;
namespace Attributes {
namespace IdentifyTime {
inline constexpr AttributeId Id = 0x0000;
}
namespace IdentifyType {
inline constexpr AttributeId Id = 0x0001;
}
}  // namespace Attributes
enum class IdentifyTypeEnum : uint8_t {
    kNone = 0,
    kLightOutput = 1,
    kVisibleIndicator = 2,
    kAudibleBeep = 3,
    kDisplay = 4,
    kActuator = 5,
};
enum class EffectIdentifierEnum : uint8_t { kBlink = 0, kBreathe = 1, kOkay = 2, kChannelChange = 11 };
enum class EffectVariantEnum : uint8_t { kDefault = 0 };
}  // namespace Identify
}  // namespace Clusters
}  // namespace app
namespace DeviceLayer {
// The timer layer on which Update and Tick schedule the one-second countdown.
System::Layer& SystemLayer();
}
}  // namespace chip

// Declared ahead so the three callback types below can take a pointer to the record.
struct Identify;
using onIdentifyStartCb = void (*)(Identify*);
using onIdentifyStopCb = void (*)(Identify*);
using onEffectIdentifierCb = void (*)(Identify*);

// The application's record of an endpoint's identification; constructing it registers the endpoint.
struct Identify {
    // Each construction pushes the record onto the front of the shared list. The implicit
    // destructor does not unlink it, so a record must outlive every walk of the list.
    Identify(chip::EndpointId endpoint, onIdentifyStartCb onStart, onIdentifyStopCb onStop,
             chip::app::Clusters::Identify::IdentifyTypeEnum identifyType,
             onEffectIdentifierCb onEffect = nullptr,
             chip::app::Clusters::Identify::EffectIdentifierEnum effect =
                 chip::app::Clusters::Identify::EffectIdentifierEnum::kBlink,
             chip::app::Clusters::Identify::EffectVariantEnum variant =
                 chip::app::Clusters::Identify::EffectVariantEnum::kDefault)
        : mEndpoint(endpoint),
          mOnIdentifyStart(onStart),
          mOnIdentifyStop(onStop),
          mIdentifyType(identifyType),
          mOnEffectIdentifier(onEffect),
          mCurrentEffectIdentifier(effect),
          mEffectVariant(variant) {
        // Pushing to the front means ForEndpoint finds the most recently constructed record when
        // two share an endpoint.
        mNext = List();
        List() = this;
    }

    // A function-local static, so the list head is usable even from another static object's
    // constructor, whatever the order of static initialisation.
    static Identify*& List() {
        static Identify* list = nullptr;
        return list;
    }
    // Linear walk of the list. Returns nullptr when no record was made for the endpoint.
    static Identify* ForEndpoint(chip::EndpointId endpoint) {
        for (Identify* i = List(); i != nullptr; i = i->mNext)
            if (i->mEndpoint == endpoint) return i;
        return nullptr;
    }

    // At the server's start: IdentifyType from the record.
    void Init() {
        const uint8_t type = static_cast<uint8_t>(mIdentifyType);
        (void)emberAfWriteAttribute(mEndpoint, chip::app::Clusters::Identify::Id,
                                    chip::app::Clusters::Identify::Attributes::IdentifyType::Id, &type,
                                    ZCL_ENUM8_ATTRIBUTE_TYPE);
    }

    // The Identify command and writes of IdentifyTime: identify for `seconds` (0 stops).
    chip::Protocols::InteractionModel::Status SetIdentifyTime(uint16_t seconds) {
        // Stored little-endian: 300 (0x012C) becomes {0x2C, 0x01}.
        const uint8_t value[2] = {static_cast<uint8_t>(seconds), static_cast<uint8_t>(seconds >> 8)};
        auto status = emberAfWriteAttribute(mEndpoint, chip::app::Clusters::Identify::Id,
                                            chip::app::Clusters::Identify::Attributes::IdentifyTime::Id,
                                            value, ZCL_INT16U_ATTRIBUTE_TYPE);
        // When the attribute write fails, the timer, mActive and the callbacks are left as they
        // were.
        if (status != chip::Protocols::InteractionModel::Status::Success) return status;
        Update(seconds);
        return status;
    }

    // TriggerEffect: the application's effect callback, when it has one.
    chip::Protocols::InteractionModel::Status TriggerEffect(uint8_t effect, uint8_t variant) {
        // The effect and variant are kept on the record so the callback can read them through its
        // `this` argument.
        mCurrentEffectIdentifier = static_cast<chip::app::Clusters::Identify::EffectIdentifierEnum>(effect);
        mEffectVariant = static_cast<chip::app::Clusters::Identify::EffectVariantEnum>(variant);
        // Without an effect callback the command still answers Success.
        if (mOnEffectIdentifier) mOnEffectIdentifier(this);
        return chip::Protocols::InteractionModel::Status::Success;
    }

    uint16_t IdentifyTime() const {
        // Zeroed first, and the read's status is ignored, so a failed read gives 0. For example,
        // {0x2C, 0x01} reads back as 300.
        uint8_t value[2] = {};
        (void)emberAfReadAttribute(mEndpoint, chip::app::Clusters::Identify::Id,
                                   chip::app::Clusters::Identify::Attributes::IdentifyTime::Id, value, 2);
        return static_cast<uint16_t>(value[0] | (value[1] << 8));
    }

    chip::EndpointId mEndpoint;
    onIdentifyStartCb mOnIdentifyStart;
    onIdentifyStopCb mOnIdentifyStop;
    chip::app::Clusters::Identify::IdentifyTypeEnum mIdentifyType;
    onEffectIdentifierCb mOnEffectIdentifier;
    chip::app::Clusters::Identify::EffectIdentifierEnum mCurrentEffectIdentifier;
    chip::app::Clusters::Identify::EffectVariantEnum mEffectVariant;
    // True between a start callback and its matching stop, so each identification gets exactly one
    // start and one stop.
    bool mActive = false;
    Identify* mNext = nullptr;

  private:
    void Update(uint16_t seconds) {
        // Any pending tick is cancelled first, so each write leaves at most one timer running
        // rather than stacking them.
        chip::DeviceLayer::SystemLayer().CancelTimer(Tick, this);
        if (seconds > 0) {
            if (!mActive && mOnIdentifyStart) mOnIdentifyStart(this);
            mActive = true;
            (void)chip::DeviceLayer::SystemLayer().StartTimer(chip::System::Clock::Timeout(1000), Tick, this);
        } else if (mActive) {
            // Writing 0 while idle changes nothing and fires no stop callback.
            mActive = false;
            if (mOnIdentifyStop) mOnIdentifyStop(this);
        }
    }
    // Each tick writes one less than the stored time through SetIdentifyTime, which reschedules
    // while the value stays above 0. Starting from 3, the writes are 2, 1, then 0; the last one
    // fires the stop callback three seconds after the start. If a write fails, no further tick is
    // scheduled.
    static void Tick(chip::System::Layer*, void* self) {
        auto* identify = static_cast<Identify*>(self);
        const uint16_t left = identify->IdentifyTime();
        (void)identify->SetIdentifyTime(left > 0 ? static_cast<uint16_t>(left - 1) : 0);
    }
};
