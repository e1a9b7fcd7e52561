# Included by the hub's CMakeLists: the stop signal and the stop sequence
# (portable), and the service run that ties configuration, pipe listener,
# stop signal and stop sequence together (Windows only).

add_library(helper_stop STATIC stop_signal.cpp stop_sequence.cpp)
target_link_libraries(helper_stop PUBLIC helper_hub PRIVATE trembit_warnings)

if(TREMBIT_WINDOWS)
  add_library(helper_service_run STATIC service_run.cpp)
  target_link_libraries(helper_service_run PUBLIC helper_stop helper_ipc helper_config_win trembit_asio
                        PRIVATE trembit_common trembit_warnings)
endif()
