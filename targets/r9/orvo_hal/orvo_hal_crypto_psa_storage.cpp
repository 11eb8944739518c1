// The PSA library's internal storage, in RAM. It holds only the library's own bookkeeping for keys in the
// network processor's location: the record of a key operation under way and the driver's (empty) data.
// Those keys are volatile, so nothing here needs to survive a restart. Persistent keys have no home on this
// chip: storing one is refused.
#include <string.h>

#include <array>

#include "psa/crypto.h"
#include "psa/internal_trusted_storage.h"

namespace {

struct Record {
    bool used;
    psa_storage_uid_t uid;
    uint32_t size;
    uint8_t data[32];  // the operation record takes 24 bytes
};

// The library's records: one operation record and the data of each registered driver.
std::array<Record, 4> records;

// Key identifiers are what applications and vendors choose; the library's own records lie above them.
bool is_library_record(psa_storage_uid_t uid) {
    return uid > PSA_KEY_ID_VENDOR_MAX;
}

Record* find(psa_storage_uid_t uid) {
    for (Record& record : records)
        if (record.used && record.uid == uid) return &record;
    return nullptr;
}

}  // namespace

extern "C" {

psa_status_t psa_its_set(psa_storage_uid_t uid, uint32_t data_length, const void* p_data,
                         psa_storage_create_flags_t create_flags) {
    if (!is_library_record(uid)) return PSA_ERROR_NOT_SUPPORTED;
    if (create_flags != PSA_STORAGE_FLAG_NONE) return PSA_ERROR_NOT_SUPPORTED;
    if (data_length > sizeof(Record::data)) return PSA_ERROR_INSUFFICIENT_STORAGE;
    if (data_length > 0 && !p_data) return PSA_ERROR_INVALID_ARGUMENT;
    Record* record = find(uid);
    for (size_t i = 0; !record && i < records.size(); i++)
        if (!records[i].used) record = &records[i];
    if (!record) return PSA_ERROR_INSUFFICIENT_STORAGE;
    record->used = true;
    record->uid = uid;
    record->size = data_length;
    if (data_length > 0) memcpy(record->data, p_data, data_length);
    return PSA_SUCCESS;
}

psa_status_t psa_its_get(psa_storage_uid_t uid, uint32_t data_offset, uint32_t data_length, void* p_data,
                         size_t* p_data_length) {
    const Record* record = find(uid);
    if (!record) return PSA_ERROR_DOES_NOT_EXIST;
    if (data_offset > record->size) return PSA_ERROR_INVALID_ARGUMENT;
    const uint32_t length =
        data_length < record->size - data_offset ? data_length : record->size - data_offset;
    if (length > 0) {
        if (!p_data) return PSA_ERROR_INVALID_ARGUMENT;
        memcpy(p_data, record->data + data_offset, length);
    }
    if (p_data_length) *p_data_length = length;
    return PSA_SUCCESS;
}

psa_status_t psa_its_get_info(psa_storage_uid_t uid, struct psa_storage_info_t* p_info) {
    const Record* record = find(uid);
    if (!record) return PSA_ERROR_DOES_NOT_EXIST;
    p_info->size = record->size;
    p_info->flags = PSA_STORAGE_FLAG_NONE;
    return PSA_SUCCESS;
}

psa_status_t psa_its_remove(psa_storage_uid_t uid) {
    Record* record = find(uid);
    if (!record) return PSA_ERROR_DOES_NOT_EXIST;
    *record = {};
    return PSA_SUCCESS;
}

}  // extern "C"
