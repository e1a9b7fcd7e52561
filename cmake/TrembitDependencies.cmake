# Header-only libraries from Debian's packages. They live in /usr/include,
# which the cross compiler must not search as a whole (it would find the
# host's C library headers), so each is exposed through a folder of links in
# the build tree that holds only that library.

function(_trembit_header_only_library target)
  set(include_dir ${CMAKE_BINARY_DIR}/include-${target})
  file(MAKE_DIRECTORY ${include_dir})
  foreach(entry IN LISTS ARGN)
    file(CREATE_LINK /usr/include/${entry} ${include_dir}/${entry} SYMBOLIC)
  endforeach()
  add_library(${target} INTERFACE)
  target_include_directories(${target} SYSTEM INTERFACE ${include_dir})
endfunction()

# Standalone Asio: the helper's runtime, pipes, timers and thread pool.
_trembit_header_only_library(trembit_asio asio asio.hpp)
target_compile_definitions(trembit_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
if(TREMBIT_WINDOWS)
  # Asio picks the type of its own threads (the io_context's timer thread among
  # them) per translation unit: POSIX threads where <pthread.h> came first,
  # which most libstdc++ headers of the posix toolchain include, Windows threads
  # elsewhere. Units that disagree break the one definition rule: the timer
  # thread is started as one type and joined as the other, the join returns at
  # once, and the thread writes into the destroyed io_context. One choice for all.
  target_compile_definitions(trembit_asio INTERFACE ASIO_HAS_PTHREADS=1)
  target_link_libraries(trembit_asio INTERFACE ws2_32 mswsock)
else()
  find_package(Threads REQUIRED)
  target_link_libraries(trembit_asio INTERFACE Threads::Threads)
endif()

# nlohmann-json: the JSON reader behind the helper's records and the client.
_trembit_header_only_library(trembit_nlohmann_json nlohmann)
