# Run by "cmake --install": writes the desktop entry and the systemd user unit for the prefix
# being installed to, so that both name the installed program by its full path.
# VX_DIST_SOURCE, VX_DIST_STAGING, VX_BINDIR, VX_DATADIR and VX_DOCDIR come from the install
# rules (dist/CMakeLists.txt).
function(vx_installed_path out dir)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}" PARENT_SCOPE)
  else()
    set(${out} "${CMAKE_INSTALL_PREFIX}/${dir}" PARENT_SCOPE)
  endif()
endfunction()

vx_installed_path(bindir "${VX_BINDIR}")
vx_installed_path(datadir "${VX_DATADIR}")
vx_installed_path(VX_DOCDIR "${VX_DOCDIR}")
set(VX_PROGRAM "${bindir}/VornOPCServer")
# Both files take the path as one quoted word; these characters would need escapes of their own.
if("${VX_PROGRAM}${VX_DOCDIR}" MATCHES "[\"\\\\`$%]")
  message(FATAL_ERROR "The install paths under ${CMAKE_INSTALL_PREFIX} hold one of the characters \" \\ ` $ %, "
                      "which the desktop entry and the systemd unit cannot name as they are: install to another prefix.")
endif()

configure_file("${VX_DIST_SOURCE}/vornopcserver.desktop.in" "${VX_DIST_STAGING}/vornopcserver.desktop" @ONLY)
configure_file("${VX_DIST_SOURCE}/vornopcserver.service.in" "${VX_DIST_STAGING}/vornopcserver.service" @ONLY)
file(INSTALL DESTINATION "${datadir}/applications" TYPE FILE FILES "${VX_DIST_STAGING}/vornopcserver.desktop")
# Searched by the user's systemd under /usr, /usr/local and ~/.local alike.
file(INSTALL DESTINATION "${datadir}/systemd/user" TYPE FILE FILES "${VX_DIST_STAGING}/vornopcserver.service")
