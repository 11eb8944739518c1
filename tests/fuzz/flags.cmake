# The fuzz build (./tavibox fuzz, a build directory of its own, clang): every library of the firmware and the
# simulation carries libFuzzer's coverage hooks and the address and undefined-behaviour sanitizers; only the
# harness executables link libFuzzer's driver. The ordinary and target builds keep g++ and their warnings
# as errors; clang's other warnings are shown here but do not stop the build.
option(TAVIBOX_FUZZ "Build the libFuzzer targets (clang only)" OFF)
if(TAVIBOX_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR TAVIBOX_SANITIZE OR TAVIBOX_TESTS)
        message(FATAL_ERROR "The fuzz build needs clang, -DTAVIBOX_SANITIZE=OFF and -DTAVIBOX_TESTS=OFF "
                            "(./tavibox fuzz configures it)")
    endif()
    # Line tables are all a report needs, and they keep the C++ builds quicker than full debug information.
    add_compile_options(-O1 $<IF:$<COMPILE_LANGUAGE:CXX>,-gline-tables-only,-g>
                        -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                        -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
    set(TAVIBOX_WARNINGS -Wall -Wextra)
endif()
