# Compiler settings shared by every target of the project.

add_library(trembit_warnings INTERFACE)
target_compile_options(trembit_warnings INTERFACE -Wall -Wextra -Wpedantic)

if(TREMBIT_WINDOWS)
  # mingw's headers hide Windows 10 functions (BCryptHash, ...) below 0x0A00.
  add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE NOMINMAX
                          WIN32_LEAN_AND_MEAN)
  # Programs carry their own C and C++ runtime: nothing from MinGW ships beside them.
  add_link_options(-static -static-libgcc -static-libstdc++)
endif()

if(TREMBIT_SANITIZE)
  # Line tables (-g1) are all a sanitizer report needs for its file:line
  # stack; full debug information makes the build a tenth slower.
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined -g1)
  add_link_options(-fsanitize=address,undefined)
endif()
