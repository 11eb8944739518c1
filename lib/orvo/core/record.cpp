#include "orvo/core/record.h"

#include <stdlib.h>

#include <functional>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>

#include "orvo/core/allocator.h"
#include "orvo/core/check.h"
#include "orvo/core/event_flag.h"
#include "orvo/core/mutex.h"

namespace {

constexpr uint32_t kReadyBit = 1u << 0;

struct OrvoRecordData {
    OrvoEventFlag* flags;
    void* data;
    size_t holders_count;
};

using RecordName = std::basic_string<char, std::char_traits<char>, orvo::Allocator<char>>;

// Lookup by content without building a key.
struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
};

struct NameEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return a == b; }
};

// Node based: an entry never moves, so an opener may wait on it outside the lock while others insert.
using OrvoRecordDataDict = std::unordered_map<RecordName, OrvoRecordData, NameHash, NameEqual,
                                              orvo::Allocator<std::pair<const RecordName, OrvoRecordData>>>;

struct OrvoRecord {
    OrvoMutex* mutex;
    OrvoRecordDataDict records;
};

OrvoRecord* orvo_record = nullptr;

// The entry of `name`, made (pending) when it does not exist yet. Under the registry lock.
OrvoRecordData& get_or_insert(std::string_view name) {
    auto it = orvo_record->records.find(name);
    if (it == orvo_record->records.end()) {
        // The registry keeps its own copy of the name: the caller's buffer may be reused.
        it = orvo_record->records
                 .emplace(RecordName(name), OrvoRecordData{orvo_event_flag_alloc(), nullptr, 0})
                 .first;
    }
    return it->second;
}

void check_arguments(const char* name) {
    orvo_check(orvo_record);
    orvo_check(name);
}

}  // namespace

extern "C" {

void orvo_record_init(void) {
    orvo_record = new (malloc(sizeof(OrvoRecord))) OrvoRecord{orvo_mutex_alloc(OrvoMutexTypeNormal), {}};
}

void orvo_record_create(const char* name, void* data) {
    check_arguments(name);
    orvo::MutexLock lock(orvo_record->mutex);
    OrvoRecordData& record = get_or_insert(name);
    // A name is published once, also when its data is null.
    orvo_check(record.data == nullptr);
    orvo_check(orvo_event_flag_wait(record.flags, kReadyBit, OrvoFlagWaitAny | OrvoFlagNoClear, 0) ==
               OrvoFlagErrorResource);
    record.data = data;
    orvo_event_flag_set(record.flags, kReadyBit);
}

void* orvo_record_open(const char* name) {
    check_arguments(name);
    OrvoRecordData* record = nullptr;
    {
        orvo::MutexLock lock(orvo_record->mutex);
        record = &get_or_insert(name);
        record->holders_count++;
    }
    // The ready bit is never cleared: every present and future opener passes once the record exists.
    orvo_check(orvo_event_flag_wait(record->flags, kReadyBit, OrvoFlagWaitAny | OrvoFlagNoClear,
                                    OrvoWaitForever) == kReadyBit);
    return record->data;
}

void orvo_record_close(const char* name) {
    check_arguments(name);
    orvo::MutexLock lock(orvo_record->mutex);
    auto it = orvo_record->records.find(std::string_view(name));
    orvo_check(it != orvo_record->records.end());
    it->second.holders_count--;
}

}  // extern "C"
