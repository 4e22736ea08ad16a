# Compiles text files into the program as std::string_view constants: each
# file becomes `<stem>` in the given namespace, declared in <name>.hpp.
# Editing a file re-runs the configuration that embeds it.
# Leaves an unchanged file alone, so that its users are not rebuilt.
function(quorvane_write_if_changed path content)
  if(EXISTS "${path}")
    file(READ "${path}" old)
    if(old STREQUAL content)
      return()
    endif()
  endif()
  file(WRITE "${path}" "${content}")
endfunction()

function(quorvane_embed_text name namespace)
  set(header "${CMAKE_CURRENT_BINARY_DIR}/generated/${name}.hpp")
  set(source "${CMAKE_CURRENT_BINARY_DIR}/generated/${name}.cpp")
  set(declarations "")
  set(definitions "")
  foreach(file IN LISTS ARGN)
    get_filename_component(stem "${file}" NAME_WE)
    file(READ "${file}" text)
    string(FIND "${text}" ")embedded\"" clash)
    if(NOT clash EQUAL -1)
      message(FATAL_ERROR "${file} holds the raw-string delimiter )embedded\"")
    endif()
    string(APPEND declarations "extern const std::string_view ${stem};\n")
    string(APPEND definitions "const std::string_view ${stem} = R\"embedded(${text})embedded\";\n")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")
  endforeach()
  quorvane_write_if_changed("${header}"
    "// Generated from text files by quorvane_embed_text; do not edit.\n#pragma once\n\n#include <string_view>\n\nnamespace ${namespace} {\n\n${declarations}\n}  // namespace ${namespace}\n")
  quorvane_write_if_changed("${source}"
    "// Generated from text files by quorvane_embed_text; do not edit.\n#include \"${name}.hpp\"\n\nnamespace ${namespace} {\n\n${definitions}\n}  // namespace ${namespace}\n")
  set(${name}_SOURCE "${source}" PARENT_SCOPE)
endfunction()
