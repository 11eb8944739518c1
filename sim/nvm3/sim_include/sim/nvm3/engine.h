// The NVM3 store on its flash: a log of object records over the pages, an index of the newest record of
// every key in memory, and the repacking that reclaims the oldest page.
//
// Page layout: a 16-byte header (magic, sequence number, check of the two, state word) and then records
// one after the other. The state word is 0xFFFFFFFF while the page is in use and is cleared before the page
// is erased, so a page whose erase was cut short is never read again. A record is a 12-byte header (key and
// kind, data length, check of the two), the data padded with 0xFF to whole words, and a commit word (a
// checksum of everything before it, top bit clear) programmed last: a record counts only when its commit
// word matches. A header that does not check was cut short while it was programmed; the scan steps over
// it, and the engine went on writing right behind it.
//
// The newest record of a key wins: pages are ordered by their sequence numbers, records within a page by
// position. Deleting writes a deletion record. Repacking copies the live records of the oldest page to the
// newest one, marks the old page and erases it; one erased page is always kept for that.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "nvm3.h"
#include "sim/nvm3/flash.h"

namespace sim::nvm3 {

class Engine {
  public:
    static constexpr uint32_t kPageHeaderSize = 16;
    static constexpr uint32_t kRecordHeaderSize = 12;
    static constexpr uint32_t kCommitSize = 4;

    explicit Engine(Flash& flash);

    // Rebuilds the objects from the pages and finishes what a power loss interrupted (erases pages left
    // half reclaimed, resumes a repack); opens the first page of a blank flash.
    nvm3_Status_t open();
    // Rebuilds the objects without changing the flash (for inspection).
    void scan();
    bool is_open() const { return open_; }

    nvm3_Status_t info(uint32_t key, uint32_t* type, size_t* size) const;
    nvm3_Status_t read(uint32_t key, size_t offset, void* out, size_t length) const;
    nvm3_Status_t write(uint32_t key, const void* data, size_t length);
    nvm3_Status_t read_counter(uint32_t key, uint32_t* value) const;
    nvm3_Status_t write_counter(uint32_t key, uint32_t value);
    nvm3_Status_t increment_counter(uint32_t key, uint32_t* value);
    nvm3_Status_t remove(uint32_t key);
    nvm3_Status_t erase_all();

    struct Object {
        uint32_t key;
        bool counter;
        uint32_t size;   // data bytes (4 for a counter)
        uint32_t value;  // a counter's value
    };
    // Every object, by key.
    std::vector<Object> objects() const;

    // Figures for inspection and the benchmarks.
    uint64_t repacks() const { return repacks_; }
    uint32_t free_pages() const;
    uint32_t used_pages() const { return static_cast<uint32_t>(used_.size()); }
    // Flash the live records take (headers and commit words included).
    size_t live_bytes() const;

  private:
    enum class Kind : uint8_t { Data = 1, Counter = 2, Deleted = 3 };
    enum class PageState { Free, Used, Dirty, WornOut };
    struct Location {
        uint32_t page;
        uint32_t offset;  // of the record within the page
        Kind kind;
        uint32_t length;
    };
    struct Page {
        PageState state = PageState::Dirty;
        uint32_t sequence = 0;
        uint32_t end = 0;  // where the next record goes (newest page)
    };

    static uint32_t record_size(uint32_t length);
    uint32_t payload() const { return flash_.geometry().page_size - kPageHeaderSize; }
    uint32_t address(uint32_t page, uint32_t offset) const {
        return page * flash_.geometry().page_size + offset;
    }
    const uint8_t* record_data(const Location& at) const;
    const Location* find(uint32_t key) const;
    uint32_t counter_value(const Location& at) const;

    void classify_pages();
    // Calls `found` for every committed record of `page`, oldest first; returns where the log ends.
    uint32_t walk(uint32_t page, const std::function<void(uint32_t key, const Location&)>& found) const;
    void load_index();

    nvm3_Status_t store(uint32_t key, Kind kind, const void* data, uint32_t length);
    bool fits(uint32_t key, uint32_t size) const;
    bool active_has_room(uint32_t size) const;
    nvm3_Status_t open_page(uint32_t keep_free);
    Location append(uint32_t key, Kind kind, const void* data, uint32_t length);
    nvm3_Status_t repack_oldest();
    void retire(uint32_t page);

    Flash& flash_;
    std::vector<Page> pages_;
    std::vector<uint32_t> used_;  // pages in use, oldest first; the last one takes new records
    std::map<uint32_t, Location> index_;
    uint32_t next_sequence_ = 1;
    uint64_t repacks_ = 0;
    bool open_ = false;
};

}  // namespace sim::nvm3
