# One library per folder: a STATIC target named for what it holds, a pellago:: alias (so a
# misspelt name fails instead of becoming a linker flag), the folder as its only include path,
# the project's warnings, and its dependencies as the arguments say:
#   pellago_add_library(name SOURCES a.cpp b.cpp LINKS pellago::x Qt6::Core [PRIVATE_LINKS ...])
function(pellago_add_library name)
  cmake_parse_arguments(PARSE_ARGV 1 LIBRARY "QT" "" "SOURCES;LINKS;PRIVATE_LINKS")
  add_library(${name} STATIC ${LIBRARY_SOURCES})
  add_library(pellago::${name} ALIAS ${name})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${LIBRARY_LINKS} PRIVATE ${LIBRARY_PRIVATE_LINKS})
  if(LIBRARY_QT)
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
    target_compile_definitions(${name} PRIVATE QT_NO_CONTEXTLESS_CONNECT)
  endif()
  pellago_target_defaults(${name})
endfunction()
