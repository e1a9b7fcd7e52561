# cmake -DIMAGE=<file> -DTEMPLATE=<.cpp.in> -DOUTPUT=<.cpp> -P write_core_digest.cmake
# Writes the expected core digest source from the SHA-256 of IMAGE. The output
# is rewritten only when the digest changed, so an unchanged image rebuilds nothing.
execute_process(COMMAND ${CMAKE_COMMAND} -E sha256sum ${IMAGE}
                OUTPUT_VARIABLE _line RESULT_VARIABLE _result)
if(NOT _result EQUAL 0)
  message(FATAL_ERROR "cannot compute the SHA-256 of ${IMAGE}")
endif()
string(SUBSTRING "${_line}" 0 64 CORE_DIGEST)
configure_file(${TEMPLATE} ${OUTPUT} @ONLY)
