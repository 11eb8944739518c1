# Runs the simulator twice with the same seed and compares what it printed, byte for byte.
foreach(run 1 2)
    file(REMOVE_RECURSE ${WORK_DIR}/state${run})
    execute_process(COMMAND ${SIM} --state ${WORK_DIR}/state${run} --time virtual --for 10s --seed 1 --log -
                    --do "sync" --do "cli echo same" --do "wait 2s"
                    OUTPUT_VARIABLE output${run} RESULT_VARIABLE status${run} ERROR_QUIET)
    if(NOT status${run} EQUAL 0)
        message(FATAL_ERROR "run ${run} failed with status ${status${run}}")
    endif()
endforeach()
string(LENGTH "${output1}" length)
if(length LESS 200)
    message(FATAL_ERROR "the run printed too little to compare:\n${output1}")
endif()
if(NOT output1 STREQUAL output2)
    message(FATAL_ERROR "two runs with the same seed differ:\n--- first\n${output1}\n--- second\n${output2}")
endif()
