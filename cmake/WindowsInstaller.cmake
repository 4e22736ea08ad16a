# The per-user installer, quorvane-<version>-setup.exe in the build folder:
# NSIS's makensis builds resources/windows/installer.nsi around quorvane.exe
# and, with the WebView2 SDK, Microsoft's loader, which the program loads
# from its own folder. Part of the default build.
if(NOT TARGET quorvane)
  message(STATUS "No quorvane.exe in this build: no installer")
  return()
endif()
find_program(MAKENSIS makensis REQUIRED)

set(QUORVANE_SETUP ${PROJECT_BINARY_DIR}/quorvane-${PROJECT_VERSION}-setup.exe)
set(installer_script ${PROJECT_SOURCE_DIR}/resources/windows/installer.nsi)
set(installer_icon ${PROJECT_SOURCE_DIR}/resources/icons/icon.ico)
set(installer_defines
  -DPRODUCT_NAME=${QUORVANE_PRODUCT_NAME}
  -DVERSION=${PROJECT_VERSION}
  -DIDENTIFIER=${QUORVANE_IDENTIFIER}
  # As the executable's version resource names its company.
  -DPUBLISHER=${QUORVANE_PRODUCT_NAME}
  -DPROGRAM=$<TARGET_FILE:quorvane>
  -DICON=${installer_icon}
  -DOUTFILE=${QUORVANE_SETUP})
set(installer_inputs ${installer_script} ${installer_icon} quorvane)
if(QUORVANE_WEBVIEW2_SDK)
  list(APPEND installer_defines -DWEBVIEW2_LOADER=${QUORVANE_WEBVIEW2_SDK}/x64/WebView2Loader.dll)
  list(APPEND installer_inputs ${QUORVANE_WEBVIEW2_SDK}/x64/WebView2Loader.dll)
endif()
add_custom_command(OUTPUT ${QUORVANE_SETUP}
  COMMAND ${MAKENSIS} -V2 -WX -NOCD ${installer_defines} ${installer_script}
  DEPENDS ${installer_inputs}
  COMMENT "Making the installer quorvane-${PROJECT_VERSION}-setup.exe"
  VERBATIM)
add_custom_target(installer ALL DEPENDS ${QUORVANE_SETUP})
