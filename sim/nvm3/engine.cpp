/*
 * Keeps the NVM3 objects as a log of records on flash pages, with an in-memory index from each key
 * to its newest record. scan sorts the pages by their headers and walks the used ones oldest
 * first, so later records overwrite earlier entries in index_. open also erases half-reclaimed
 * pages and makes sure an erased spare page exists. Writes go through store, which checks that the
 * live data would still fit, makes room by opening an erased page or repacking the oldest one,
 * then appends. Every flash change goes through Flash::program or erase_page, and pages_, used_
 * and index_ are updated to match right after it.
 */
#include "sim/nvm3/engine.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace sim::nvm3 {
namespace {

constexpr uint32_t kPageMagic = 0x334D564E;  // "NVM3"
// The state word of a page still in use; it is cleared to 0 before the page is erased.
constexpr uint32_t kPageInUse = 0xFFFFFFFF;
constexpr uint32_t kErased = 0xFFFFFFFF;
// The record head holds the kind in its top byte and the key in the low 24 bits; keys above
// NVM3_KEY_MAX are refused before any record is built, so the two never overlap.
constexpr uint32_t kKindShift = 24;

// A table-driven, bit-reflected CRC. The value is inverted on entry and on exit, so passing an
// earlier result as crc continues it over more bytes.
uint32_t crc32(const uint8_t* data, size_t size, uint32_t crc = 0) {
    // Built once, on the first call, as a function-local static.
    static const auto table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int bit = 0; bit < 8; ++bit)
                c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    crc = ~crc;
    for (size_t i = 0; i < size; ++i)
        crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

// The check word of a page or record header: the CRC of the two words as they lie in memory, the
// same way they are programmed.
uint32_t check_of(uint32_t first, uint32_t second) {
    const uint32_t words[] = {first, second};
    return crc32(reinterpret_cast<const uint8_t*>(words), sizeof words);
}

// The commit word of a record whose header and padded data are `record` (top bit clear, so erased flash
// never matches).
uint32_t commit_of(const uint8_t* record, size_t size) {
    return crc32(record, size) & 0x7FFFFFFF;
}

// With 4-byte words, a length of 5 gives 8, 8 stays 8, and 0 stays 0.
uint32_t round_up_to_word(uint32_t length) {
    return (length + Flash::kWordSize - 1) / Flash::kWordSize * Flash::kWordSize;
}

bool valid_key(uint32_t key) {
    return key <= NVM3_KEY_MAX;
}

}  // namespace

Engine::Engine(Flash& flash) : flash_(flash), pages_(flash.geometry().page_count) {}

// The flash one record takes. A 5-byte value takes 12 + 8 + 4 = 24 bytes, a counter takes 20 and a
// deletion takes 16.
uint32_t Engine::record_size(uint32_t length) {
    return kRecordHeaderSize + round_up_to_word(length) + kCommitSize;
}

const uint8_t* Engine::record_data(const Location& at) const {
    return flash_.data() + address(at.page, at.offset) + kRecordHeaderSize;
}

uint32_t Engine::counter_value(const Location& at) const {
    uint32_t value;
    memcpy(&value, record_data(at), sizeof value);
    return value;
}

// Deletion records stay in index_ so that repacking knows the key's newest record; here they count
// as absent.
const Engine::Location* Engine::find(uint32_t key) const {
    const auto it = index_.find(key);
    if (it == index_.end() || it->second.kind == Kind::Deleted) return nullptr;
    return &it->second;
}

uint32_t Engine::free_pages() const {
    return static_cast<uint32_t>(std::count_if(pages_.begin(), pages_.end(),
                                               [](const Page& p) { return p.state == PageState::Free; }));
}

// Deletion records are counted too, because they take flash until their page is repacked.
size_t Engine::live_bytes() const {
    size_t total = 0;
    for (const auto& [key, at] : index_)
        total += record_size(at.length);
    return total;
}

// --- Scanning ---

void Engine::classify_pages() {
    const uint32_t page_size = flash_.geometry().page_size;
    used_.clear();
    for (uint32_t page = 0; page < pages_.size(); ++page) {
        Page& p = pages_[page];
        // A page marked worn out by a failed erase in this engine's lifetime stays out. A new
        // Engine starts every page as Dirty and classifies it again.
        if (p.state == PageState::WornOut) continue;
        const uint32_t base = page * page_size;
        const uint8_t* bytes = flash_.data() + base;
        const uint32_t magic = flash_.word(base), sequence = flash_.word(base + 4);
        if (std::all_of(bytes, bytes + page_size, [](uint8_t b) { return b == 0xFF; })) {
            p = {PageState::Free, 0, 0};
        } else if (magic == kPageMagic && flash_.word(base + 8) == check_of(magic, sequence) &&
                   flash_.word(base + 12) == kPageInUse) {
            // end is set later by load_index from walk.
            p = {PageState::Used, sequence, 0};
            used_.push_back(page);
        } else {
            p = {PageState::Dirty, 0, 0};  // being reclaimed, or cut short while opened or erased
        }
    }
    // Age comes from the sequence number, not the page index, because open_page wraps around the
    // part.
    std::sort(used_.begin(), used_.end(),
              [this](uint32_t a, uint32_t b) { return pages_[a].sequence < pages_[b].sequence; });
    // Numbering continues after the newest page; a blank flash starts at 1.
    next_sequence_ = used_.empty() ? 1 : pages_[used_.back()].sequence + 1;
}

uint32_t Engine::walk(uint32_t page, const std::function<void(uint32_t, const Location&)>& found) const {
    const uint32_t page_size = flash_.geometry().page_size;
    const uint32_t base = page * page_size;
    uint32_t offset = kPageHeaderSize;
    // Stops once not even a record header fits before the page's end.
    while (offset + kRecordHeaderSize <= page_size) {
        const uint32_t head = flash_.word(base + offset);
        const uint32_t length = flash_.word(base + offset + 4);
        const uint32_t check = flash_.word(base + offset + 8);
        if (head == kErased && length == kErased && check == kErased) break;  // the end of the log
        if (check != check_of(head, length)) {
            offset += kRecordHeaderSize;  // a header cut short: nothing was written behind it in that step
            continue;
        }
        // An unknown kind fails the sanity test below, which closes the page.
        const auto kind = static_cast<Kind>(head >> kKindShift);
        const bool sane = (kind == Kind::Data && length <= NVM3_MAX_OBJECT_SIZE) ||
                          (kind == Kind::Counter && length == 4) || (kind == Kind::Deleted && length == 0);
        // Returning page_size leaves no room on this page, so store opens another page before it
        // writes.
        if (!sane || offset + record_size(length) > page_size)
            return page_size;  // damaged: write no more here
        const uint32_t body = kRecordHeaderSize + round_up_to_word(length);
        // A record counts only when its commit word matches. An uncommitted record is still
        // stepped over by its header's length, because its header checked.
        if (flash_.word(base + offset + body) == commit_of(flash_.data() + base + offset, body))
            found(head & NVM3_KEY_MAX, Location{page, offset, kind, length});
        offset += record_size(length);
    }
    // New records go only onto erased flash.
    const uint8_t* rest = flash_.data() + base + offset;
    // Bytes already programmed past the log's end would corrupt records appended over them, so the
    // page is closed the same way as a damaged one.
    if (!std::all_of(rest, flash_.data() + base + page_size, [](uint8_t b) { return b == 0xFF; }))
        return page_size;
    return offset;
}

void Engine::load_index() {
    index_.clear();
    // Pages go oldest first and records in order, so each later record of a key replaces the
    // earlier entry. Deletion records are kept as entries.
    for (uint32_t page : used_)
        pages_[page].end = walk(page, [this](uint32_t key, const Location& at) { index_[key] = at; });
}

void Engine::scan() {
    classify_pages();
    load_index();
}

nvm3_Status_t Engine::open() {
    open_ = false;
    scan();
    // Dirty pages hold no live records, so erasing them finishes an interrupted repack or
    // erase_all.
    for (uint32_t page = 0; page < pages_.size(); ++page)
        if (pages_[page].state == PageState::Dirty) retire(page);
    if (used_.empty()) {
        // On blank flash, or when every page was just erased, the log starts here.
        if (nvm3_Status_t status = open_page(0); status != NVM3_OK) return NVM3_ERR_INIT_FAILED;
    }
    // A repack cut short may have taken the spare page: finish it.
    if (free_pages() == 0 && repack_oldest() != NVM3_OK) return NVM3_ERR_INIT_FAILED;
    // No spare page is left even after the repack, so writes could never make room.
    if (free_pages() == 0) return NVM3_ERR_INIT_FAILED;
    open_ = true;
    return NVM3_OK;
}

// --- Reading ---

nvm3_Status_t Engine::info(uint32_t key, uint32_t* type, size_t* size) const {
    if (!valid_key(key)) return NVM3_ERR_KEY_INVALID;
    const Location* at = find(key);
    if (!at) return NVM3_ERR_KEY_NOT_FOUND;
    // Any kind other than Counter is reported as data; deleted keys never reach this line.
    if (type) *type = at->kind == Kind::Counter ? NVM3_OBJECTTYPE_COUNTER : NVM3_OBJECTTYPE_DATA;
    // A counter's record length is 4, so that is its size.
    if (size) *size = at->length;
    return NVM3_OK;
}

nvm3_Status_t Engine::read(uint32_t key, size_t offset, void* out, size_t length) const {
    if (!valid_key(key)) return NVM3_ERR_KEY_INVALID;
    const Location* at = find(key);
    if (!at) return NVM3_ERR_KEY_NOT_FOUND;
    if (at->kind != Kind::Data) return NVM3_ERR_WRONG_TYPE;
    // A null buffer is accepted only for a read of zero bytes.
    if (!out && length) return NVM3_ERR_NULL_ARGUMENT;
    // An offset equal to the length is accepted and copies nothing.
    if (offset > at->length) return NVM3_ERR_READ_OUT_OF_RANGE;
    // For example, a 10-byte object read from offset 4 with length 100 copies 6 bytes and leaves
    // the rest of out untouched.
    const size_t count = std::min<size_t>(length, at->length - offset);
    if (count) memcpy(out, record_data(*at) + offset, count);
    // Only the bytes actually copied are charged, so a zero-byte read costs no time.
    flash_.charge_read(count);
    return NVM3_OK;
}

nvm3_Status_t Engine::read_counter(uint32_t key, uint32_t* value) const {
    if (!valid_key(key)) return NVM3_ERR_KEY_INVALID;
    if (!value) return NVM3_ERR_NULL_ARGUMENT;
    const Location* at = find(key);
    if (!at) return NVM3_ERR_KEY_NOT_FOUND;
    if (at->kind != Kind::Counter) return NVM3_ERR_WRONG_TYPE;
    *value = counter_value(*at);
    return NVM3_OK;
}

std::vector<Engine::Object> Engine::objects() const {
    std::vector<Object> out;
    for (const auto& [key, at] : index_) {
        if (at.kind == Kind::Deleted) continue;
        const bool counter = at.kind == Kind::Counter;
        // value stays 0 for data objects.
        out.push_back({key, counter, at.length, counter ? counter_value(at) : 0});
    }
    return out;
}

// --- Writing ---

nvm3_Status_t Engine::write(uint32_t key, const void* data, size_t length) {
    if (!valid_key(key)) return NVM3_ERR_KEY_INVALID;
    if (length > NVM3_MAX_OBJECT_SIZE) return NVM3_ERR_OBJECT_TOO_LARGE;
    if (!data && length) return NVM3_ERR_NULL_ARGUMENT;
    const Location* at = find(key);
    // A deleted or never-written key may take either kind.
    if (at && at->kind != Kind::Data) return NVM3_ERR_WRONG_TYPE;
    return store(key, Kind::Data, data, static_cast<uint32_t>(length));
}

nvm3_Status_t Engine::write_counter(uint32_t key, uint32_t value) {
    if (!valid_key(key)) return NVM3_ERR_KEY_INVALID;
    const Location* at = find(key);
    if (at && at->kind != Kind::Counter) return NVM3_ERR_WRONG_TYPE;
    return store(key, Kind::Counter, &value, sizeof value);
}

nvm3_Status_t Engine::increment_counter(uint32_t key, uint32_t* value) {
    if (!valid_key(key)) return NVM3_ERR_KEY_INVALID;
    const Location* at = find(key);
    if (at && at->kind != Kind::Counter) return NVM3_ERR_WRONG_TYPE;
    uint32_t next = 1;  // a counter never written starts at 1
    if (at) {
        const uint32_t current = counter_value(*at);
        // Refused, not wrapped, and nothing is written.
        if (current == UINT32_MAX) return NVM3_ERR_COUNTER_OVERFLOW;
        next = current + 1;
    }
    const nvm3_Status_t status = store(key, Kind::Counter, &next, sizeof next);
    // The new value is reported only once its record has been appended.
    if (status == NVM3_OK && value) *value = next;
    return status;
}

nvm3_Status_t Engine::remove(uint32_t key) {
    if (!valid_key(key)) return NVM3_ERR_KEY_INVALID;
    // Deleting an absent or already deleted key writes nothing.
    if (!find(key)) return NVM3_ERR_KEY_NOT_FOUND;
    return store(key, Kind::Deleted, nullptr, 0);
}

nvm3_Status_t Engine::erase_all() {
    // Pages are retired oldest first, so a power loss part way leaves only the newest records.
    const std::vector<uint32_t> used = used_;
    // Clearing the state words first makes every page read as Dirty, so the next open erases any
    // page left unerased.
    for (uint32_t page : used) {
        const uint32_t obsolete = 0;
        flash_.program(address(page, 12), &obsolete, sizeof obsolete);
    }
    for (uint32_t page : used)
        retire(page);
    used_.clear();
    index_.clear();
    // Starts a fresh log on the first erased page counted from page 0. used_ is empty, so the
    // search begins there.
    return open_page(0);
}

// Whether the live records, with `key` replaced by a record of `size` bytes, are sure to fit once repacked:
// every page but the spare one filled up to less than one record from its end.
bool Engine::fits(uint32_t key, uint32_t size) const {
    // For the default instance (five 8192-byte pages, payload 8176) with 1 KiB records of 1040
    // bytes, up to 4 × (8176 − 1040 + 1) = 28548 bytes of live records are allowed.
    size_t live = live_bytes() + size;
    uint32_t largest = size;
    for (const auto& [k, at] : index_) {
        // The key's current record will be replaced by the new one, so it no longer counts.
        if (k == key)
            live -= record_size(at.length);
        else
            largest = std::max(largest, record_size(at.length));
    }
    const size_t usable = std::count_if(pages_.begin(), pages_.end(),
                                        [](const Page& p) { return p.state != PageState::WornOut; });
    // One page must stay spare and at least one must hold records.
    if (usable < 2) return false;
    return live <= (usable - 1) * static_cast<size_t>(payload() - largest + 1);
}

bool Engine::active_has_room(uint32_t size) const {
    // end is page_size for a page that walk found damaged, so such a page never has room.
    return !used_.empty() && pages_[used_.back()].end + size <= flash_.geometry().page_size;
}

nvm3_Status_t Engine::store(uint32_t key, Kind kind, const void* data, uint32_t length) {
    const uint32_t size = record_size(length);
    // A deletion only shrinks what the live records need once repacked.
    if (kind != Kind::Deleted && !fits(key, size)) return NVM3_ERR_STORAGE_FULL;
    // Bounds the repacks, so a store that cannot make room ends with STORAGE_FULL instead of
    // looping.
    const size_t limit = 2 * pages_.size();
    for (size_t repacks = 0; !active_has_room(size); ++repacks) {
        // A fresh page is taken only while another erased page stays spare.
        if (free_pages() >= 2) {
            if (nvm3_Status_t status = open_page(1); status != NVM3_OK) return status;
            break;
        }
        if (repacks == limit) return NVM3_ERR_STORAGE_FULL;
        // Each repack frees the oldest page, possibly after moving its records into a newly opened
        // page.
        if (nvm3_Status_t status = repack_oldest(); status != NVM3_OK) return status;
    }
    // Replaces the key's entry, a deletion included, so the older record becomes garbage.
    index_[key] = append(key, kind, data, length);
    return NVM3_OK;
}

// Opens the next erased page after the newest one for new records, leaving at least `keep_free` erased.
nvm3_Status_t Engine::open_page(uint32_t keep_free) {
    // This makes sure the search below finds an erased page and ends.
    if (free_pages() <= keep_free) return NVM3_ERR_STORAGE_FULL;
    const uint32_t count = static_cast<uint32_t>(pages_.size());
    // The search starts after the newest page and wraps, so pages are taken in turn round the
    // part.
    const uint32_t start = used_.empty() ? 0 : used_.back() + 1;
    uint32_t page = start % count;
    while (pages_[page].state != PageState::Free)
        page = (page + 1) % count;
    const uint32_t sequence = next_sequence_++;
    // The state word stays erased, which reads as in use.
    const uint32_t header[] = {kPageMagic, sequence, check_of(kPageMagic, sequence)};
    flash_.program(address(page, 0), header, sizeof header);
    pages_[page] = {PageState::Used, sequence, kPageHeaderSize};
    used_.push_back(page);
    return NVM3_OK;
}

// Header, data and commit word, each programmed in a step of its own; the commit word goes last.
Engine::Location Engine::append(uint32_t key, Kind kind, const void* data, uint32_t length) {
    const uint32_t page = used_.back();
    const uint32_t offset = pages_[page].end;
    const uint32_t body = kRecordHeaderSize + round_up_to_word(length);
    // The 0xFF padding matches erased flash and is covered by the commit word.
    std::vector<uint8_t> record(body, 0xFF);
    const uint32_t head = key | static_cast<uint32_t>(kind) << kKindShift;
    const uint32_t header[] = {head, length, check_of(head, length)};
    memcpy(record.data(), header, sizeof header);
    if (length) memcpy(record.data() + kRecordHeaderSize, data, length);
    const uint32_t commit = commit_of(record.data(), body);

    // Each part is programmed separately. A cut in the header leaves a header that fails its
    // check, and a cut in the data leaves a record with no commit; walk skips both.
    flash_.program(address(page, offset), record.data(), kRecordHeaderSize);
    if (body > kRecordHeaderSize)
        flash_.program(address(page, offset + kRecordHeaderSize), record.data() + kRecordHeaderSize,
                       body - kRecordHeaderSize);
    flash_.program(address(page, offset + body), &commit, sizeof commit);
    pages_[page].end = offset + record_size(length);
    return Location{page, offset, kind, length};
}

// Moves the live records of the oldest page to the newest one and erases it.
nvm3_Status_t Engine::repack_oldest() {
    // With only one used page there is no older page to reclaim.
    if (used_.size() < 2) return NVM3_OK;
    const uint32_t oldest = used_.front();
    std::vector<std::pair<uint32_t, Location>> records;
    walk(oldest, [&](uint32_t key, const Location& at) { records.emplace_back(key, at); });
    std::vector<uint32_t> dropped;
    for (const auto& [key, at] : records) {
        const auto it = index_.find(key);
        // Only records still newest for their key are live; the rest go with the page.
        if (it == index_.end() || it->second.page != at.page || it->second.offset != at.offset) continue;
        if (at.kind == Kind::Deleted) {
            dropped.push_back(key);  // every older record of the key goes with this page
            continue;
        }
        const uint32_t size = record_size(at.length);
        if (!active_has_room(size)) {
            // This may take the spare page; if power is lost afterwards, open repacks again when
            // no erased page is left.
            if (nvm3_Status_t status = open_page(0); status != NVM3_OK) return status;
        }
        // The data is copied out of the flash image before append programs new bytes.
        const std::vector<uint8_t> data(record_data(at), record_data(at) + at.length);
        it->second = append(key, at.kind, data.data(), at.length);
    }
    const uint32_t obsolete = 0;
    // The page is marked before it is erased, so a cut erase leaves it Dirty rather than Used with
    // stale records.
    flash_.program(address(oldest, 12), &obsolete, sizeof obsolete);
    // Dropped only now: the deletion record and every older record of the key lay on this oldest
    // page.
    for (uint32_t key : dropped)
        index_.erase(key);
    used_.erase(used_.begin());
    retire(oldest);
    ++repacks_;
    return NVM3_OK;
}

// Erases a page that holds nothing live; a worn-out page is left out from then on.
void Engine::retire(uint32_t page) {
    pages_[page] = {flash_.erase_page(page) ? PageState::Free : PageState::WornOut, 0, 0};
}

}  // namespace sim::nvm3
