// Offline inspection of a device's NVM3 store: keys, kinds, sizes and counter values, and the pages' state
// and wear. Data contents are not printed: the store holds bond and fabric keys.
#include <cinttypes>

#include "sim/nvm3/instance.h"

namespace sim::nvm3 {

bool dump(const std::string& state_dir, FILE* out) {
    Instance store(state_dir + "/" + kFlashFileName, Flash::Access::ReadOnly);
    if (!store.flash.usable()) return false;
    store.engine.scan();
    const auto objects = store.engine.objects();
    fprintf(out, "nvm3: %zu objects, %zu of %u bytes in live records, %u pages in use, %u erased\n",
            objects.size(), store.engine.live_bytes(), store.flash.size(), store.engine.used_pages(),
            store.engine.free_pages());
    for (const Engine::Object& object : objects) {
        if (object.counter)
            fprintf(out, "  key 0x%06" PRIX32 "  counter  %" PRIu32 "\n", object.key, object.value);
        else
            fprintf(out, "  key 0x%06" PRIX32 "  data     %" PRIu32 " bytes\n", object.key, object.size);
    }
    fprintf(out, "erases per page:");
    for (uint32_t page = 0; page < store.flash.geometry().page_count; ++page)
        fprintf(out, " %" PRIu32, store.flash.erase_count(page));
    fprintf(out, "\n");
    return true;
}

}  // namespace sim::nvm3
