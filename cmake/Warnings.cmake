# Warnings as errors on the project's own targets only; Qt and GoogleTest headers come in as system headers.
set(PELLAGO_WARNINGS
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion -Wold-style-cast
  -Wnon-virtual-dtor -Woverloaded-virtual -Wnull-dereference -Wdouble-promotion
  -Wformat=2 -Wimplicit-fallthrough -Wsuggest-override -Werror)

function(pellago_target_defaults target)
  target_compile_options(${target} PRIVATE ${PELLAGO_WARNINGS})
  target_compile_definitions(${target} PRIVATE $<$<CONFIG:Debug>:_GLIBCXX_ASSERTIONS>)
endfunction()
