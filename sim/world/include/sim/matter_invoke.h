// Where a commissioner and a controller meet: one command invoked on the device over an established
// secure session, and what came back.
#pragma once

#include <stdint.h>

#include <functional>
#include <optional>
#include <vector>

namespace sim::matter {

using EndpointId = uint16_t;
using ClusterId = uint32_t;
using CommandId = uint32_t;
using AttributeId = uint32_t;

struct InvokeResult {
    bool answered = false;  // false: no answer over the session, even after retransmissions
    // The interaction model's status: the command's own, or a StatusResponse's for a refused request.
    // 0 (success) when a response command came.
    uint8_t status = 0x01;
    std::optional<CommandId> response_command;
    std::vector<uint8_t> response_fields;  // the response's fields: one anonymous TLV structure

    bool succeeded() const { return answered && status == 0; }
};

// `fields`: the command's fields as one anonymous TLV structure (empty for a command without fields).
using Invoke =
    std::function<InvokeResult(EndpointId, ClusterId, CommandId, const std::vector<uint8_t>& fields)>;

}  // namespace sim::matter
