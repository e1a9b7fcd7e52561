# One shared precompiled header for the Windows programs. Parsing windows.h
# and the standard library takes about two seconds of every Windows compile,
# more than many of our sources take themselves, so the windows preset parses
# them once: trembit_system_pch precompiles cmake/system_headers.h, and every
# C++ target of the project that has no precompiled header of its own uses it
# (trembit_share_system_headers, called once all targets exist). This saves
# about a fifth of the Windows build's compile time. The test programs keep
# their own GoogleTest header (TrembitTesting.cmake): with windows.h added, it
# cost more to make and to load than their sources saved.
#
# The native preset shares none: without windows.h the header saved its users
# about what making it cost. Clang, used by the fuzz build, stops with an
# error where the flags differ from the header's; GCC instead parses the
# header itself, and -Winvalid-pch says so.

set(TREMBIT_SYSTEM_HEADERS ${CMAKE_CURRENT_LIST_DIR}/system_headers.h)
set(TREMBIT_PRECOMPILED_SOURCE ${CMAKE_CURRENT_LIST_DIR}/precompiled_source.cpp)

if(TREMBIT_WINDOWS AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_library(trembit_system_pch STATIC ${TREMBIT_PRECOMPILED_SOURCE})
  target_link_libraries(trembit_system_pch PRIVATE trembit_warnings)
  # The shell's program is built with line tables (-g1, for its crash
  # reports); GCC takes a header made with them in compiles without any, but
  # not one made without them in compiles with them.
  target_compile_options(trembit_system_pch PRIVATE -g1)
  target_precompile_headers(trembit_system_pch PRIVATE
                            "$<$<COMPILE_LANGUAGE:CXX>:${TREMBIT_SYSTEM_HEADERS}>")
endif()

# Every build system target defined in <dir> and the folders below it.
function(_trembit_targets_below dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    _trembit_targets_below(${subdir} below)
    list(APPEND targets ${below})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Gives every compiled target of the project's own folders that has no
# precompiled header yet the shared system one. Called at the end of the top
# CMakeLists.txt, when every target exists.
function(trembit_share_system_headers)
  if(NOT TARGET trembit_system_pch)
    return()
  endif()
  _trembit_targets_below(${PROJECT_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(source_dir ${target} SOURCE_DIR)
    get_target_property(own ${target} PRECOMPILE_HEADERS)
    get_target_property(reused ${target} PRECOMPILE_HEADERS_REUSE_FROM)
    get_target_property(c_sources ${target} SOURCES)
    cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${source_dir}" in_project)
    # A target with C sources would need a C header of its own as well; ours
    # are one-line files that include nothing.
    list(FILTER c_sources INCLUDE REGEX "\\.c$")
    # trembit_system_pch itself has its own header, so it is skipped too.
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$"
       OR NOT in_project OR own OR reused OR c_sources)
      continue()
    endif()
    target_precompile_headers(${target} REUSE_FROM trembit_system_pch)
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Winvalid-pch>)
  endforeach()
endfunction()
