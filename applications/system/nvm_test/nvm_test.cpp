/*
 * A nested shell over the nvm record for working with non-volatile storage by hand: read, write or
 * delete a numeric key, erase everything, or run a fixed self-test. Each handler gets the
 * NvmTestApp through the shell context and parses its own arguments, the key first and then any
 * hex data. The self-test writes and reads back a data key, deletes it, then sets a counter and
 * increments it twice, printing one result line per step.
 */
#include "system/nvm_test/nvm_test.h"

#include <stdio.h>
#include <string.h>

#include "cli/cli_args.h"
#include "cli/shell/cli_shell.h"
#include "cli/cli_nested_shell.h"
#include "orvo/core/record.h"

// Compile-time guards that keep the self-test's counter key away from the BLE pairing data and
// inside the first user key range.
static_assert(uint32_t{NvmTestKeyCounter} != uint32_t{NvmKeyBlePairingData},
              "the test counter must not touch the BLE bond");
static_assert(uint32_t{NvmTestKeyCounter} < uint32_t{NvmKeyRangeUser1Max});

namespace {

// Upper limit on the bytes read or written by hand.
constexpr size_t kMaxDataSize = 100;
constexpr uint32_t kCounterStart = 5;
// Includes the terminator, so 12 bytes are written and compared.
constexpr uint8_t kTestData[] = "Hello World";

void nvm_test_motd(void* context) {
    (void)context;
    printf(
        "+----------------------------+\r\n"
        "| Welcome to nvm test shell! |\r\n"
        "+----------------------------+\r\n"
        "The store is NVM3 on the chip's flash: see the chip vendor's NVM3 driver documentation\r\n"
        "for its objects, counters and keys.\r\n");
}

// Reads the key argument (decimal); false when there is none or it is not a number.
bool read_key(OrvoString* args, uint32_t* key) {
    // The number is consumed from args, which leaves the rest of the text for later parsing, such
    // as the hex data in write.
    int32_t value = 0;
    if (!args_read_int_and_trim(args, &value)) return false;
    *key = static_cast<uint32_t>(value);
    return true;
}

void nvm_test_read(PipeSide* pipe, OrvoString* args, void* context) {
    (void)pipe;
    auto* app = static_cast<NvmTestApp*>(context);
    uint32_t key = 0;
    if (!read_key(args, &key)) {
        puts("Usage: read <key>\r");
        return;
    }
    size_t size = 0;
    // Existence is checked first to learn the stored size, and a missing key stops here without a
    // read.
    if (!nvm_exists(app->nvm, key, &size)) {
        printf("Failed to find key 0x%lX\r\n", static_cast<unsigned long>(key));
        return;
    }
    // Only the first 100 bytes of a larger object are requested, so a 150-byte object reads as 100
    // bytes.
    if (size > kMaxDataSize) size = kMaxDataSize;
    uint8_t data[kMaxDataSize] = {};
    if (!nvm_read(app->nvm, key, data, size)) {
        printf("Failed to read %zu bytes from key 0x%lX\r\n", size, static_cast<unsigned long>(key));
        return;
    }
    printf("Read %zu bytes: ", size);
    for (size_t i = 0; i < size; i++)
        printf("%hhX", data[i]);
    printf("\r\n");
}

void nvm_test_write(PipeSide* pipe, OrvoString* args, void* context) {
    (void)pipe;
    auto* app = static_cast<NvmTestApp*>(context);
    uint32_t key = 0;
    const bool have_key = read_key(args, &key);
    // The hex data is the next word, and its length counts hex digits: "0A1B" gives 4 digits and 2
    // bytes. Fewer than two digits or an odd count is refused before parsing.
    const size_t digits = args_get_first_word_length(args);
    if (!have_key || digits < 2 || digits % 2 != 0) {
        puts("Usage: write <key> <hex data>\r");
        return;
    }
    const size_t size = digits / 2;
    // 200 digits, or 100 bytes, is the most that is accepted.
    if (size > kMaxDataSize) {
        printf("Data too long: %zu > %lu\r\n", size, static_cast<unsigned long>(kMaxDataSize));
        return;
    }
    uint8_t data[kMaxDataSize] = {};
    if (!args_read_hex_bytes(args, data, size)) {
        puts("Usage: write <key> <hex data>\r");
        return;
    }
    if (nvm_write(app->nvm, key, data, size))
        printf("Wrote %zu bytes to key 0x%lX\r\n", size, static_cast<unsigned long>(key));
    else
        printf("Failed to write %zu bytes to key 0x%lX\r\n", size, static_cast<unsigned long>(key));
}

void nvm_test_del(PipeSide* pipe, OrvoString* args, void* context) {
    (void)pipe;
    auto* app = static_cast<NvmTestApp*>(context);
    uint32_t key = 0;
    if (!read_key(args, &key)) {
        puts("Usage: del <key>\r");
        return;
    }
    // Widened once for the %lX prints that follow.
    const unsigned long shown = key;
    // Checked first so that a missing key gets its own message instead of a delete failure.
    if (!nvm_exists(app->nvm, key, nullptr)) {
        printf("Failed to find key 0x%lX\r\n", shown);
        return;
    }
    if (nvm_delete(app->nvm, key))
        printf("Deleted key 0x%lX\r\n", shown);
    else
        printf("Failed to delete key 0x%lX\r\n", shown);
}

void nvm_test_erase(PipeSide* pipe, OrvoString* args, void* context) {
    (void)pipe;
    (void)args;
    auto* app = static_cast<NvmTestApp*>(context);
    puts("Erasing nvm storage...\r");
    puts(nvm_erase_all(app->nvm) ? "Successfully erased nvm storage\r" : "Failed to erase nvm storage\r");
}

// A round trip on the data key. Any failed write or read stops the check before the comparison.
void test_data_key(Nvm* nvm) {
    const unsigned key = NvmTestKeyData;
    if (!nvm_write(nvm, key, kTestData, sizeof(kTestData))) {
        printf("Failed to write data to key 0x%X\r\n", key);
        return;
    }
    uint8_t back[sizeof(kTestData)] = {};
    if (!nvm_read(nvm, key, back, sizeof(back))) {
        printf("Failed to read data from key 0x%X\r\n", key);
        return;
    }
    if (memcmp(back, kTestData, sizeof(kTestData)) == 0)
        printf("Write/read key 0x%X OK\r\n", key);
    else
        printf("Data mismatch at key 0x%X\r\n", key);
}

// Runs after test_data_key. If a read still succeeds after the delete, the delete counts as
// failed.
void test_delete(Nvm* nvm) {
    const unsigned key = NvmTestKeyData;
    if (!nvm_delete(nvm, key)) printf("Failed to delete key 0x%X\r\n", key);
    uint8_t back[sizeof(kTestData)] = {};
    if (nvm_read(nvm, key, back, sizeof(back)))
        puts("Data read from key 1 after delete\r");
    else
        printf("Delete key 0x%X OK\r\n", key);
}

// Reads the counter and compares it; prints the failure and returns false otherwise.
bool counter_is(Nvm* nvm, uint32_t expected) {
    const unsigned key = NvmTestKeyCounter;
    uint32_t value = 0;
    if (!nvm_read_counter(nvm, key, &value)) {
        printf("Failed to read counter 0x%X\r\n", key);
        return false;
    }
    if (value != expected) {
        printf("Counter 0x%X: %lu != %lu\r\n", key, static_cast<unsigned long>(value),
               static_cast<unsigned long>(expected));
        return false;
    }
    return true;
}

void test_counter(Nvm* nvm) {
    const unsigned key = NvmTestKeyCounter;
    if (!nvm_write_counter(nvm, key, kCounterStart)) {
        printf("Failed to write counter 0x%X\r\n", key);
        return;
    }
    if (!counter_is(nvm, kCounterStart)) return;
    // Two increments from the start value, expecting 6 and then 7. The loop stops at the first
    // failed increment or mismatch.
    for (uint32_t expected = kCounterStart + 1; expected <= kCounterStart + 2; expected++) {
        if (!nvm_increment_counter(nvm, key, nullptr)) {
            printf("Failed to increment counter 0x%X\r\n", key);
            return;
        }
        if (!counter_is(nvm, expected)) return;
    }
    printf("Counter 0x%X OK\r\n", key);
}

void nvm_test_test(PipeSide* pipe, OrvoString* args, void* context) {
    (void)pipe;
    (void)args;
    // The order matters: test_delete removes the key that test_data_key wrote, while the counter
    // test stands on its own.
    Nvm* nvm = static_cast<NvmTestApp*>(context)->nvm;
    test_data_key(nvm);
    test_delete(nvm);
    test_counter(nvm);
}

}  // namespace

extern "C" void nvm_test_command(PipeSide* pipe, OrvoString* args, void* context) {
    (void)args;
    (void)context;
    // The nvm record stays open while the shell runs and is closed once the shell returns.
    // Handlers reach it through the context.
    NvmTestApp app = {static_cast<Nvm*>(orvo_record_open("nvm"))};

    static constexpr CliNestedShellCommand kSubCommands[] = {
        {"read", nvm_test_read}, {"write", nvm_test_write}, {"del", nvm_test_del},
        {"test", nvm_test_test}, {"erase", nvm_test_erase},
    };
    cli_nested_shell_run(
        {.motd = nvm_test_motd, .prompt = "nvm_test", .context = &app, .commands = kSubCommands}, pipe);
    orvo_record_close("nvm");
}
