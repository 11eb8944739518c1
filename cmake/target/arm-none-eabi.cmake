# The R9 firmware for its chip: the application core of the SiWx917, a Cortex-M4F, with Debian's
# arm-none-eabi GCC 12, newlib and its libstdc++ (./tavibox setup installs them). Used by ./tavibox target.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
set(CMAKE_ASM_COMPILER arm-none-eabi-gcc)
set(CMAKE_OBJCOPY arm-none-eabi-objcopy CACHE FILEPATH "")
set(CMAKE_SIZE arm-none-eabi-size CACHE FILEPATH "")
# The compiler checks link no program (there is no chip to start it on).
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# Hardware floating point (single precision), Thumb-2, optimised for size; every function and object in a
# section of its own so the image keeps only what is reached. -fstack-usage and -fcallgraph-info write each
# function's frame and calls beside its object (the size report reads them).
set(tavibox_target_cpu "-mcpu=cortex-m4 -mthumb -mfloat-abi=hard -mfpu=fpv4-sp-d16")
set(CMAKE_C_FLAGS_INIT "${tavibox_target_cpu} -ffunction-sections -fdata-sections -fstack-usage -fcallgraph-info=su")
set(CMAKE_CXX_FLAGS_INIT "${tavibox_target_cpu} -ffunction-sections -fdata-sections -fstack-usage -fcallgraph-info=su")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${tavibox_target_cpu} -Wl,--gc-sections")
# Without NDEBUG: the firmware's checks stay as on the simulated chip.
set(CMAKE_C_FLAGS_RELEASE "-Os" CACHE STRING "")
set(CMAKE_CXX_FLAGS_RELEASE "-Os" CACHE STRING "")
set(CMAKE_BUILD_TYPE Release CACHE STRING "")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
