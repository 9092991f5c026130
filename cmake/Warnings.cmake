# The full warning set on the project's own targets; Qt and GoogleTest headers come in as system
# headers. Warnings become errors only where asked (the developer presets and the test command),
# so a packager's plain build never breaks on a newer compiler.
option(PELLAGO_WARNINGS_AS_ERRORS "Treat warnings on the project's own code as errors" OFF)

set(PELLAGO_WARNINGS
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion -Wold-style-cast
  -Wnon-virtual-dtor -Woverloaded-virtual -Wnull-dereference -Wdouble-promotion
  -Wformat=2 -Wimplicit-fallthrough -Wsuggest-override)
# g++ 12 at -O3 warns of overlapping copies inside std::string's own operator+ (GCC bug 105329),
# where nothing overlaps: the warning says nothing of this code there.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND PELLAGO_WARNINGS -Wno-restrict)
endif()
if(PELLAGO_WARNINGS_AS_ERRORS)
  list(APPEND PELLAGO_WARNINGS -Werror)
endif()

function(pellago_target_defaults target)
  target_compile_options(${target} PRIVATE ${PELLAGO_WARNINGS})
  target_compile_definitions(${target} PRIVATE $<$<CONFIG:Debug>:_GLIBCXX_ASSERTIONS>)
endfunction()
