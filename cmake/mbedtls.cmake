# Mbed TLS 2.28, compiled from Debian's source package (fetched by ./tavibox setup) with the firmware's
# configuration header (targets/r9/config/mbedtls_config.h). Two builds of the same sources and settings:
#
#   mbedtls_firmware  a firmware archive: its calloc/free are the firmware heap's, like all firmware code.
#   mbedtls_nwp       the simulated network processor's accelerators, on the host heap (the processor is a
#                     chip of its own; its work must not show on the firmware's heap).
#
# Both live in one program, so every global symbol of mbedtls_nwp is renamed with the prefix "nwp_", and so
# are the references to them from the code that uses it (tavibox_use_nwp_mbedtls); the firmware keeps the
# library's own names.

# Script mode: writes the renaming list of an archive and applies it.
#   -DNM= -DOBJCOPY= -DARCHIVE= -DLIST= -DPREFIX=
if(CMAKE_SCRIPT_MODE_FILE)
    execute_process(COMMAND ${NM} -g -P ${ARCHIVE} OUTPUT_VARIABLE symbols RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${NM} failed on ${ARCHIVE}")
    endif()
    string(REPLACE "\n" ";" lines "${symbols}")
    set(names "")
    foreach(line ${lines})
        # Everything the archive defines, and the hooks it expects from its user (mbedtls_*, psa_*).
        if(line MATCHES "^([A-Za-z_][A-Za-z0-9_.$]*) ([A-TV-Za-z])( |$)")
            list(APPEND names ${CMAKE_MATCH_1})
        elseif(line MATCHES "^((mbedtls|psa)_[A-Za-z0-9_]*) U")
            list(APPEND names ${CMAKE_MATCH_1})
        endif()
    endforeach()
    list(REMOVE_DUPLICATES names)
    list(SORT names)
    set(content "")
    foreach(name ${names})
        string(APPEND content "${name} ${PREFIX}${name}\n")
    endforeach()
    file(WRITE ${LIST} "${content}")
    execute_process(COMMAND ${OBJCOPY} --redefine-syms=${LIST} ${ARCHIVE} RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${OBJCOPY} failed on ${ARCHIVE}")
    endif()
    return()
endif()

# Where ./tavibox setup keeps the source packages (the same rule as there).
if(DEFINED ENV{TAVIBOX_SOURCES_DIR})
    set(default_sources_dir "$ENV{TAVIBOX_SOURCES_DIR}")
elseif(DEFINED ENV{XDG_CACHE_HOME})
    set(default_sources_dir "$ENV{XDG_CACHE_HOME}/tavibox/sources")
else()
    set(default_sources_dir "$ENV{HOME}/.cache/tavibox/sources")
endif()
set(TAVIBOX_SOURCES_DIR "${default_sources_dir}" CACHE PATH "Debian source packages fetched by ./tavibox setup")

file(GLOB mbedtls_dirs LIST_DIRECTORIES true "${TAVIBOX_SOURCES_DIR}/mbedtls/mbedtls-2.28.*")
list(SORT mbedtls_dirs COMPARE NATURAL)
list(POP_BACK mbedtls_dirs TAVIBOX_MBEDTLS_DIR)
if(NOT TAVIBOX_MBEDTLS_DIR OR NOT EXISTS "${TAVIBOX_MBEDTLS_DIR}/include/mbedtls/version.h")
    message(FATAL_ERROR "Mbed TLS 2.28 source not found in ${TAVIBOX_SOURCES_DIR}/mbedtls: run ./tavibox setup")
endif()
message(STATUS "Mbed TLS source: ${TAVIBOX_MBEDTLS_DIR}")

file(GLOB mbedtls_sources "${TAVIBOX_MBEDTLS_DIR}/library/*.c")
# Third-party code: its warnings are not ours to fix (our -Werror stays on our own code).
set_source_files_properties(${mbedtls_sources} PROPERTIES COMPILE_OPTIONS -w)

# Optional second argument: the scope (PUBLIC by default; INTERFACE for a header-only target).
function(tavibox_mbedtls_settings target)
    set(scope PUBLIC)
    if(ARGC GREATER 1)
        set(scope ${ARGV1})
    endif()
    target_include_directories(${target} SYSTEM ${scope} ${TAVIBOX_MBEDTLS_DIR}/include
                                                         ${PROJECT_SOURCE_DIR}/targets/r9/config)
    target_compile_definitions(${target} ${scope} MBEDTLS_CONFIG_FILE="mbedtls_config.h")
endfunction()

# The library's headers and configuration alone, for firmware that implements its hooks.
tavibox_firmware_headers(mbedtls_headers)
tavibox_mbedtls_settings(mbedtls_headers INTERFACE)

tavibox_firmware_library(mbedtls_firmware ${mbedtls_sources})
target_link_libraries(mbedtls_firmware PUBLIC mbedtls_headers)
# calloc/free and snprintf resolve to the firmware's own C library.
target_link_libraries(mbedtls_firmware PUBLIC orvo_core)

# The chip has no simulated network processor.
if(TAVIBOX_TARGET_BUILD)
    function(tavibox_use_nwp_mbedtls target)
    endfunction()
    return()
endif()
add_library(mbedtls_nwp STATIC ${mbedtls_sources})
tavibox_mbedtls_settings(mbedtls_nwp)
set(TAVIBOX_MBEDTLS_NWP_SYMBOLS ${CMAKE_BINARY_DIR}/mbedtls_nwp_symbols.txt)
add_custom_command(TARGET mbedtls_nwp POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DOBJCOPY=${CMAKE_OBJCOPY} -DARCHIVE=$<TARGET_FILE:mbedtls_nwp>
            -DLIST=${TAVIBOX_MBEDTLS_NWP_SYMBOLS} -DPREFIX=nwp_ -P ${CMAKE_CURRENT_LIST_FILE}
    BYPRODUCTS ${TAVIBOX_MBEDTLS_NWP_SYMBOLS}
    COMMENT "Renaming the network processor's Mbed TLS symbols" VERBATIM)

# `target` (a static library of simulation code) calls Mbed TLS: link the processor's build and rename the
# references in the archive to match.
function(tavibox_use_nwp_mbedtls target)
    target_link_libraries(${target} PUBLIC mbedtls_nwp)
    add_dependencies(${target} mbedtls_nwp)
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_OBJCOPY} --redefine-syms=${TAVIBOX_MBEDTLS_NWP_SYMBOLS} $<TARGET_FILE:${target}>
        COMMENT "Binding ${target} to the network processor's Mbed TLS" VERBATIM)
endfunction()
