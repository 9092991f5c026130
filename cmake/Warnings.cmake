# Warnings as errors on the project's own targets only; Qt and GoogleTest headers come in as system headers.
set(PELLAGO_WARNINGS
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion -Wold-style-cast
  -Wnon-virtual-dtor -Woverloaded-virtual -Wnull-dereference -Wdouble-promotion
  -Wformat=2 -Wimplicit-fallthrough -Wsuggest-override -Werror)


# GCC 12 reports impossible overlaps in std::string concatenation at -O3 (a known false
# positive of that compiler, fixed in later ones); every other warning stays an error.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
   AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND PELLAGO_WARNINGS -Wno-restrict)
endif()

function(pellago_target_defaults target)
  target_compile_options(${target} PRIVATE ${PELLAGO_WARNINGS})
  target_compile_definitions(${target} PRIVATE $<$<CONFIG:Debug>:_GLIBCXX_ASSERTIONS>)
endfunction()
