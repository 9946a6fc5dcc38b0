# Project-wide compiler flags: warnings for everything we build, sanitizers on request.
add_library(project_warnings INTERFACE)
target_compile_options(project_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
  -Wold-style-cast -Wcast-align -Woverloaded-virtual
  -Wnull-dereference -Wdouble-promotion -Wformat=2)
if(TESSARON_WERROR)
  target_compile_options(project_warnings INTERFACE -Werror)
endif()

if(TESSARON_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

if(TESSARON_FUZZ)
  # Everything carries libFuzzer's coverage hooks and the sanitizers; only the drivers link
  # libFuzzer itself, which brings the main function.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
