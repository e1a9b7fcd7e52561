# Included by the hub's CMakeLists: the stop signal and the stop sequence
# (portable), and the service run that ties configuration, pipe listener,
# stop signal and stop sequence together (Windows only).

# Standalone Asio is header-only and lives in /usr/include, which the cross
# compiler must not search as a whole; this target exposes only Asio.
if(NOT TARGET trembit_asio)
  set(_asio_include ${CMAKE_BINARY_DIR}/asio-include)
  file(MAKE_DIRECTORY ${_asio_include})
  file(CREATE_LINK /usr/include/asio ${_asio_include}/asio SYMBOLIC)
  file(CREATE_LINK /usr/include/asio.hpp ${_asio_include}/asio.hpp SYMBOLIC)
  add_library(trembit_asio INTERFACE)
  target_include_directories(trembit_asio SYSTEM INTERFACE ${_asio_include})
  target_compile_definitions(trembit_asio INTERFACE ASIO_NO_DEPRECATED)
  if(TREMBIT_WINDOWS)
    target_link_libraries(trembit_asio INTERFACE ws2_32 mswsock)
  else()
    find_package(Threads REQUIRED)
    target_link_libraries(trembit_asio INTERFACE Threads::Threads)
  endif()
endif()

add_library(helper_stop STATIC stop_signal.cpp stop_sequence.cpp)
target_link_libraries(helper_stop PUBLIC helper_hub PRIVATE trembit_warnings)

if(TREMBIT_WINDOWS)
  add_library(helper_service_run STATIC service_run.cpp)
  target_link_libraries(helper_service_run PUBLIC helper_stop helper_ipc helper_config_win trembit_asio
                        PRIVATE trembit_common trembit_warnings)
endif()
