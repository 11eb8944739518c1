// Link-only stand-ins of NVM3's face. Never run.
#include "link_stub.h"

// The default instance's handle (its type does not matter to the linker).
void* const nvm3_defaultHandle = 0;

LINK_STUB(nvm3_initDefault)
LINK_STUB(nvm3_getObjectInfo)
LINK_STUB(nvm3_readData)
LINK_STUB(nvm3_readPartialData)
LINK_STUB(nvm3_writeData)
LINK_STUB(nvm3_readCounter)
LINK_STUB(nvm3_writeCounter)
LINK_STUB(nvm3_incrementCounter)
LINK_STUB(nvm3_deleteObject)
LINK_STUB(nvm3_eraseAll)

// The store takes the application's lock around every operation.
PLATFORM_CALLS(nvm3_lockBegin)
PLATFORM_CALLS(nvm3_lockEnd)
