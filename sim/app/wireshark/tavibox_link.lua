-- Wireshark dissector for tavibox-sim's link captures (link-chN.pcap, link type USER0 = 147).
-- A record is one direction byte (0 host to device, 1 device to host) and the 1024-byte link frame:
-- channel (1 byte), data size (2 bytes, little-endian, at most 1019), data, zero fill, check (2 bytes,
-- little-endian, at the frame's last two bytes).
-- Use: wireshark -X lua_script:sim/app/wireshark/tavibox_link.lua -r capture/link-ch2.pcap
--  or: tshark -X lua_script:sim/app/wireshark/tavibox_link.lua -r capture/link-ch2.pcap -V

local proto = Proto("tavilink", "Tavibox host link")

local channel_names = {
    [0] = "Input", [1] = "Wifi", [2] = "WifiData", [3] = "StatusLights", [4] = "Cli", [5] = "Ble",
    [6] = "CryptoBackup", [7] = "TlsCrypto", [8] = "Matter", [15] = "Debug",
}
local directions = { [0] = "host to device", [1] = "device to host" }
local wifi_types = { [0] = "Init", [1] = "Scan", [2] = "Connect", [3] = "Disconnect", [4] = "BackendInfo" }

local f_direction = ProtoField.uint8("tavilink.direction", "Direction", base.DEC, directions)
local f_channel = ProtoField.uint8("tavilink.channel", "Channel", base.DEC, channel_names)
local f_size = ProtoField.uint16("tavilink.size", "Data size", base.DEC)
local f_data = ProtoField.bytes("tavilink.data", "Data")
local f_check = ProtoField.uint16("tavilink.check", "Check", base.HEX)
local f_wifi_type = ProtoField.uint8("tavilink.wifi.type", "Wifi message", base.DEC, wifi_types)
local f_wifi_status = ProtoField.uint8("tavilink.wifi.status", "Status", base.DEC)
proto.fields = { f_direction, f_channel, f_size, f_data, f_check, f_wifi_type, f_wifi_status }

local ethernet = Dissector.get("eth_withoutfcs")

function proto.dissector(buffer, pinfo, tree)
    if buffer:len() < 1 + 1024 then return 0 end
    local direction = buffer(0, 1):uint()
    local channel = buffer(1, 1):uint()
    local size = buffer(2, 2):le_uint()
    local name = channel_names[channel] or ("channel " .. channel)
    pinfo.cols.protocol = "TAVILINK"
    pinfo.cols.info = string.format("%s %s, %d bytes", name, directions[direction] or "?", size)
    local subtree = tree:add(proto, buffer(0, 1025))
    subtree:add(f_direction, buffer(0, 1))
    subtree:add(f_channel, buffer(1, 1))
    local size_item = subtree:add_le(f_size, buffer(2, 2))
    subtree:add_le(f_check, buffer(1023, 2))
    if size > 1019 then
        size_item:add_expert_info(PI_MALFORMED, PI_ERROR, "more than 1019 bytes")
        return 1025
    end
    if size == 0 then return 1025 end
    local data = buffer(4, size)
    subtree:add(f_data, data)
    if channel == 1 and size >= 1 then
        subtree:add(f_wifi_type, data(0, 1))
        -- The device's answers (1016 bytes) carry a status after the type.
        if size == 1016 then subtree:add(f_wifi_status, data(1, 1)) end
    elseif channel == 2 and size >= 14 then
        ethernet:call(data:tvb(), pinfo, tree)
    end
    return 1025
end

-- Newer Wireshark names the encapsulations wtap_encaps, older ones wtap.
local encaps = wtap_encaps or wtap
DissectorTable.get("wtap_encap"):add(encaps.USER0, proto)
