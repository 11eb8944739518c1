# The firmware image for the chip (target build): every firmware library, linked against the link-only
# stand-ins of the platform faces with unused sections dropped, and its size report.
add_executable(r9_image ${PROJECT_SOURCE_DIR}/targets/r9/link_stubs/startup.c)
set_target_properties(r9_image PROPERTIES SUFFIX .elf)
set(r9_image_map ${CMAKE_CURRENT_BINARY_DIR}/r9_image.map)
# The stand-ins are objects of the image: a face function the firmware defined as well would clash.
target_link_libraries(r9_image PRIVATE r9_firmware r9_link_stubs)
target_link_options(r9_image PRIVATE -nostartfiles --specs=nano.specs -T${CMAKE_CURRENT_LIST_DIR}/r9_image.ld
                    -Wl,-Map=${r9_image_map} -Wl,--cref)
set_target_properties(r9_image PROPERTIES LINK_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/r9_image.ld)

# Flash and static RAM per subsystem, the heap, the largest stack frames and the worst case per thread.
add_custom_target(size_report ALL
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/size_report.py --map ${r9_image_map} --elf $<TARGET_FILE:r9_image>
            --nm ${CMAKE_NM} --build-dir ${CMAKE_BINARY_DIR} --source-dir ${PROJECT_SOURCE_DIR}
            --heap-size ${TAVIBOX_HEAP_SIZE} --output ${CMAKE_BINARY_DIR}/size_report.txt
    DEPENDS r9_image ${CMAKE_CURRENT_LIST_DIR}/size_report.py
    COMMENT "Size report of the firmware image" VERBATIM)
