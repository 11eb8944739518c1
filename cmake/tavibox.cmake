# Helpers for declaring the two kinds of code.

# Simulation code: may use anything the host offers.
function(tavibox_sim_library name)
    add_library(${name} STATIC ${ARGN})
    target_compile_options(${name} PRIVATE ${TAVIBOX_WARNINGS})
endfunction()

# A platform face: the headers through which the firmware reaches one part of the platform (the scheduler,
# the chip, the network processor, ...), as a header-only target. Firmware libraries link faces, never the
# simulation libraries behind them. A face directory holds face headers only: the simulation's own headers
# live in a directory of their own (sim_include/) that only the simulation, the simulator and the tests see.
function(tavibox_platform_face name)
    add_library(${name} INTERFACE)
    set(dirs "")
    foreach(dir ${ARGN})
        get_filename_component(dir "${dir}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
        file(GLOB_RECURSE insides RELATIVE "${dir}" "${dir}/sim/*")
        if(insides)
            message(FATAL_ERROR "Platform face ${name}: ${dir} holds simulation headers (${insides}); "
                                "move them to the simulation's own include directory")
        endif()
        list(APPEND dirs "${dir}")
    endforeach()
    target_include_directories(${name} INTERFACE ${dirs})
    set_property(GLOBAL APPEND PROPERTY TAVIBOX_PLATFORM_FACES ${name})
    set_property(GLOBAL APPEND PROPERTY TAVIBOX_PLATFORM_FACE_DIRS ${dirs})
endfunction()

# Firmware code: portable C++ without exceptions or RTTI; reaches the chip only through platform faces.
# It calls the C library by its usual names (malloc, printf, main, ...) and defines them itself; in each
# firmware archive those symbols are renamed, calls and definitions alike (firmware_symbols.txt), so the
# host process that runs the simulated chip keeps its own C library.
set(TAVIBOX_FIRMWARE_SYMBOLS ${CMAKE_CURRENT_LIST_DIR}/firmware_symbols.txt)
# Every firmware library may call the C library, as on the chip, and so links the firmware's own
# (`orvo_print`), except the layers that C library itself stands on.
set(TAVIBOX_BENEATH_C_LIBRARY print_format orvo_hal_base orvo_core orvo_print)
function(tavibox_firmware_library name)
    add_library(${name} STATIC ${ARGN})
    if(NOT name IN_LIST TAVIBOX_BENEATH_C_LIBRARY)
        target_link_libraries(${name} PUBLIC orvo_print)
    endif()
    # A changed symbol list rebuilds the archive.
    set_source_files_properties(${ARGN} PROPERTIES OBJECT_DEPENDS ${TAVIBOX_FIRMWARE_SYMBOLS})
    # Fortified calls (__printf_chk and friends) would bypass the renaming.
    target_compile_options(${name} PRIVATE ${TAVIBOX_WARNINGS} ${TAVIBOX_FIRMWARE_FLAGS} -U_FORTIFY_SOURCE)
    # newlib hides the POSIX.1-2008 string functions the firmware uses (strdup, its own; strnlen) under
    # strict C++20 unless the feature level is declared; glibc shows them anyway.
    if(TAVIBOX_TARGET_BUILD)
        target_compile_definitions(${name} PRIVATE _POSIX_C_SOURCE=200809L)
    endif()
    # On the chip the firmware's definitions are the C library's: nothing to rename.
    if(NOT TAVIBOX_TARGET_BUILD)
        add_custom_command(TARGET ${name} POST_BUILD
            COMMAND ${CMAKE_OBJCOPY} --redefine-syms=${TAVIBOX_FIRMWARE_SYMBOLS} $<TARGET_FILE:${name}>
            COMMENT "Binding ${name} to the firmware's C library" VERBATIM)
    endif()
    set_property(GLOBAL APPEND PROPERTY TAVIBOX_FIRMWARE_ARCHIVES ${name})
endfunction()

# Firmware headers without code of their own (declarations that one firmware library provides and another
# uses without linking it), as a header-only target that firmware libraries may link.
function(tavibox_firmware_headers name)
    add_library(${name} INTERFACE)
    set(dirs "")
    foreach(dir ${ARGN})
        get_filename_component(dir "${dir}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
        list(APPEND dirs "${dir}")
    endforeach()
    target_include_directories(${name} INTERFACE ${dirs})
    set_property(GLOBAL APPEND PROPERTY TAVIBOX_FIRMWARE_HEADERS ${name})
endfunction()

# The seam, checked once every target is declared: firmware libraries, firmware headers and faces link only
# firmware libraries, firmware headers and faces (so nothing behind a face is reachable from the firmware),
# and a firmware library's include directories lie outside sim/ and tests/ except for the faces' own.
function(tavibox_check_firmware_seam)
    get_property(archives GLOBAL PROPERTY TAVIBOX_FIRMWARE_ARCHIVES)
    get_property(faces GLOBAL PROPERTY TAVIBOX_PLATFORM_FACES)
    get_property(headers GLOBAL PROPERTY TAVIBOX_FIRMWARE_HEADERS)
    get_property(face_dirs GLOBAL PROPERTY TAVIBOX_PLATFORM_FACE_DIRS)
    set(errors "")
    foreach(library ${archives} ${faces} ${headers})
        get_target_property(links ${library} INTERFACE_LINK_LIBRARIES)
        if(library IN_LIST archives)
            get_target_property(own ${library} LINK_LIBRARIES)
            list(APPEND links ${own})
            get_target_property(dirs ${library} INCLUDE_DIRECTORIES)
            foreach(dir ${dirs})
                if(dir MATCHES "^${PROJECT_SOURCE_DIR}/(sim|tests)/" AND NOT dir IN_LIST face_dirs)
                    string(APPEND errors "  ${library} includes ${dir}, which is not a platform face\n")
                endif()
            endforeach()
        endif()
        set(reported "")
        foreach(item ${links})
            # $<LINK_ONLY:x> names x; directory markers (::@...) and other expressions name no target.
            string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" item "${item}")
            if(item MATCHES "^::@" OR item MATCHES "^\\$<" OR item MATCHES "NOTFOUND$" OR item IN_LIST reported)
                continue()
            endif()
            if(NOT item IN_LIST archives AND NOT item IN_LIST faces AND NOT item IN_LIST headers AND (TARGET ${item} OR item MATCHES "^sim_"))
                string(APPEND errors "  ${library} links ${item}: firmware links only firmware libraries and "
                                     "platform faces\n")
                list(APPEND reported ${item})
            endif()
        endforeach()
    endforeach()
    if(errors)
        message(FATAL_ERROR "The firmware reaches past its platform faces:\n${errors}")
    endif()
    tavibox_check_firmware_layers("${archives}")
endfunction()

# The firmware's libraries form layers: none reaches itself through what it links.
function(tavibox_check_firmware_layers archives)
    foreach(library ${archives})
        get_target_property(own ${library} LINK_LIBRARIES)
        get_target_property(public ${library} INTERFACE_LINK_LIBRARIES)
        set(edges_${library} "")
        foreach(item ${own} ${public})
            string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" item "${item}")
            if(item IN_LIST archives AND NOT item IN_LIST edges_${library})
                list(APPEND edges_${library} ${item})
            endif()
        endforeach()
    endforeach()
    # What each library reaches through its links, once for all.
    foreach(library ${archives})
        set(reach_${library} "")
        set(queue ${edges_${library}})
        while(queue)
            list(POP_FRONT queue item)
            if(NOT item IN_LIST reach_${library})
                list(APPEND reach_${library} ${item})
                list(APPEND queue ${edges_${item}})
            endif()
        endwhile()
    endforeach()
    set(errors "")
    foreach(library ${archives})
        if(library IN_LIST reach_${library})
            # Its partners in the cycle: what it reaches that reaches it back.
            set(partners "")
            foreach(item ${reach_${library}})
                if(NOT item STREQUAL library AND library IN_LIST reach_${item})
                    list(APPEND partners ${item})
                endif()
            endforeach()
            string(APPEND errors "  ${library} links itself through ${partners}\n")
        endif()
    endforeach()
    if(errors)
        message(FATAL_ERROR "Firmware libraries link in a cycle:\n${errors}")
    endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL tavibox_check_firmware_seam)

# A GoogleTest executable; every test case runs in its own process so no simulated state leaks.
function(tavibox_test name)
    cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_compile_options(${name} PRIVATE ${TAVIBOX_WARNINGS})
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
        PROPERTIES ENVIRONMENT "${TAVIBOX_TEST_ENV}")
endfunction()

# The simulator handles the chip's faults itself (host SIGSEGV/SIGBUS/SIGFPE/SIGILL become the chip's
# fault path), so the sanitizers must leave those signals to it.
set(TAVIBOX_TEST_ENV
    "ASAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:allow_user_segv_handler=1:detect_stack_use_after_return=0"
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
    # A new state directory of the simulator starts blank in tests (storing the Matter test identity takes a
    # run of its own); tests that want the identity store it.
    "TAVIBOX_SIM_BLANK_STATE=1")
