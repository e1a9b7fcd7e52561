# Smoke run of bench_verify with one round over a small image (the helper
# program itself): the bench must exit 0 and report the image's true digest.
#   cmake -DEMULATOR=wine -DBENCH=<bench_verify.exe> -DIMAGE=<file> -P smoke.cmake
file(SHA256 "${IMAGE}" expected)
execute_process(COMMAND ${EMULATOR} "${BENCH}" "Z:${IMAGE}" 1
                RESULT_VARIABLE code OUTPUT_VARIABLE output ERROR_VARIABLE errors)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "bench_verify exited with ${code}\n${output}${errors}")
endif()
if(NOT output MATCHES "mb_per_s=[0-9.]+ memory_mb_per_s=[0-9.]+ ratio=[0-9.]+ peak_working_set_kib=[0-9]+ digest=${expected}")
  message(FATAL_ERROR "bench_verify did not report the digest ${expected}:\n${output}${errors}")
endif()
message(STATUS "${output}")
