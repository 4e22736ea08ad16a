# Platform-neutral headers of a Debian package (ICU's C headers, nlohmann-json)
# for the cross build: a folder in the build tree that holds nothing but a link
# to the one folder under /usr/include, so the rest of the Linux system's
# headers stay out of the cross compiler's reach. Sets `variable` to the folder
# to add to the include path.
function(quorvane_host_headers variable folder)
  if(NOT IS_DIRECTORY /usr/include/${folder})
    message(FATAL_ERROR "No /usr/include/${folder}: run tools/setup")
  endif()
  set(root ${PROJECT_BINARY_DIR}/host-headers/${folder})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK /usr/include/${folder} ${root}/${folder} SYMBOLIC)
  set(${variable} ${root} PARENT_SCOPE)
endfunction()
