# The hardware abstraction's crypto: the engine over the network processor's accelerators and the key
# storage in its common flash.

# Keys the firmware is built with (hex). Set them per build; wrapping and every use of a wrapped key must
# agree on the wrap IV, so changing it makes keys wrapped before unusable.
set(TAVIBOX_CRYPTO_WRAP_IV "ea36313af741351731b470dc46b0e554" CACHE STRING
    "16-byte IV of the network processor's key wrapping (32 hex digits)")
set(TAVIBOX_TRNG_KEY "25bc1a266419776990644148fc202eb6" CACHE STRING
    "128-bit key the random generator is programmed with (32 hex digits, four 32-bit words)")
foreach(setting TAVIBOX_CRYPTO_WRAP_IV TAVIBOX_TRNG_KEY)
    if(NOT ${setting} MATCHES "^[0-9a-fA-F]+$")
        message(FATAL_ERROR "${setting} must be 32 hex digits")
    endif()
    string(LENGTH "${${setting}}" digits)
    if(NOT digits EQUAL 32)
        message(FATAL_ERROR "${setting} must be 32 hex digits")
    endif()
endforeach()
string(REGEX REPLACE "([0-9a-fA-F][0-9a-fA-F])" "0x\\1, " wrap_iv_bytes "${TAVIBOX_CRYPTO_WRAP_IV}")
set(hex8 "[0-9a-fA-F][0-9a-fA-F][0-9a-fA-F][0-9a-fA-F][0-9a-fA-F][0-9a-fA-F][0-9a-fA-F][0-9a-fA-F]")
string(REGEX REPLACE "(${hex8})" "0x\\1u, " trng_key_words "${TAVIBOX_TRNG_KEY}")
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/crypto_settings/orvo_hal_crypto_settings.h CONTENT
"// Generated from the build settings TAVIBOX_CRYPTO_WRAP_IV and TAVIBOX_TRNG_KEY.
#pragma once
#define ORVO_HAL_CRYPTO_WRAP_IV {${wrap_iv_bytes}}
#define ORVO_HAL_CRYPTO_TRNG_KEY {${trng_key_words}}
")

# The random generator, beneath Mbed TLS (its random source) and the key storage alike.
tavibox_firmware_library(orvo_hal_crypto_random ${CMAKE_CURRENT_LIST_DIR}/orvo_hal_crypto_random.cpp)
target_include_directories(orvo_hal_crypto_random PUBLIC ${CMAKE_CURRENT_LIST_DIR}
                           PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/crypto_settings)
target_link_libraries(orvo_hal_crypto_random PUBLIC orvo_core mbedtls_headers platform_nwp)
target_link_libraries(mbedtls_firmware PUBLIC orvo_hal_crypto_random)

# The PSA library's internal storage (in RAM), beneath the library as well.
tavibox_firmware_library(orvo_hal_crypto_psa_storage ${CMAKE_CURRENT_LIST_DIR}/orvo_hal_crypto_psa_storage.cpp)
target_link_libraries(orvo_hal_crypto_psa_storage PUBLIC mbedtls_headers)
target_link_libraries(mbedtls_firmware PUBLIC orvo_hal_crypto_psa_storage)

tavibox_firmware_library(orvo_hal_crypto ${CMAKE_CURRENT_LIST_DIR}/orvo_hal_crypto.cpp
                         ${CMAKE_CURRENT_LIST_DIR}/orvo_hal_crypto_storage.cpp
                         ${CMAKE_CURRENT_LIST_DIR}/orvo_hal_common_flash_lock.cpp)
target_include_directories(orvo_hal_crypto PUBLIC ${CMAKE_CURRENT_LIST_DIR}
                           PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/crypto_settings)
target_link_libraries(orvo_hal_crypto PUBLIC orvo_core toolbox_r9 mbedtls_firmware orvo_hal_crypto_random
                      platform_nwp)

# PSA keys held wrapped: the library's driver for the network processor's location, over the engine.
tavibox_firmware_library(orvo_hal_crypto_wrapped_keys ${CMAKE_CURRENT_LIST_DIR}/orvo_hal_crypto_wrapped_keys.cpp)
target_include_directories(orvo_hal_crypto_wrapped_keys PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(orvo_hal_crypto_wrapped_keys PUBLIC orvo_hal_crypto mbedtls_firmware)
