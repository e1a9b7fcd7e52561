# trembit_add_version_resource(<target> "<description>")
#   Gives a Windows program a VERSIONINFO resource carrying the project's
#   version (project(... VERSION ...) in the top CMakeLists.txt) as its file
#   and product version: one version number for the package (package/) and
#   every program in it, so a newer program replaces an older one at an
#   upgrade. The resource is a source of its own beside the program's other
#   resources; the linker merges them.
function(trembit_add_version_resource target description)
  if(NOT TREMBIT_WINDOWS)
    return()
  endif()
  get_target_property(stem ${target} OUTPUT_NAME)
  if(NOT stem)
    set(stem ${target})
  endif()
  set(TREMBIT_VERSION_STEM ${stem})
  set(TREMBIT_VERSION_FILE ${stem}.exe)
  set(TREMBIT_VERSION_DESCRIPTION "${description}")
  set(TREMBIT_VERSION_COMMAS
      "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()
