# Runs the kernel generator into a scratch directory and compares each table it writes with the
# committed one, byte for byte.
file(REMOVE_RECURSE "${OUTPUT}")
file(MAKE_DIRECTORY "${OUTPUT}")
execute_process(COMMAND "${GENERATOR}" "${OUTPUT}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "the kernel generator failed (${status})")
endif()

foreach(table FluxKernels.cpp CobaltKernels.cpp VelvetKernels.cpp)
    execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${OUTPUT}/${table}" "${COMMITTED}/${table}" RESULT_VARIABLE different)
    if(NOT different EQUAL 0)
        message(FATAL_ERROR "${table} differs from what the generator writes: run nimbrel-kernelgen dsp/data")
    endif()
endforeach()
