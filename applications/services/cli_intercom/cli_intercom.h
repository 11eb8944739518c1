// Command-line sessions over the link: the host opens a session on the Cli channel, sends terminal input and
// receives terminal output; on this side each session is one shell on a pipe. One session at a time.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum CliIntercomMessageType : uint8_t {
    CliIntercomMessageTypeSpawn = 0,       // host → chip: open a session
    CliIntercomMessageTypeDisconnect = 1,  // either way: the session is over
    CliIntercomMessageTypeData = 2,        // either way: terminal bytes
    CliIntercomMessageTypeMAX = 3,
};

// Bits 7-6 the message type, bits 5-0 the payload length (0 to 63).
uint8_t cli_intercom_construct_status(CliIntercomMessageType msg_type, uint8_t length);
void cli_intercom_parse_status(uint8_t status, CliIntercomMessageType* msg_type, uint8_t* length);

typedef struct CliIntercom CliIntercom;

// The service thread's entry.
int32_t cli_intercom_srv(void* context);

#ifdef __cplusplus
}
#endif
