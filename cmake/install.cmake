# Where `cmake --install` (and so the Debian package) puts Vantry. The CGI
# goes where Debian's web servers look for CGI programs; the rest follows the
# GNU directory names under the prefix.
include(GNUInstallDirs)

set(VANTRY_INSTALL_CGIDIR "lib/cgi-bin" CACHE STRING
    "Folder of the CGI program, relative to the prefix unless absolute")
set(VANTRY_INSTALL_UNITDIR "lib/systemd/system" CACHE STRING
    "Folder of the systemd units, relative to the prefix unless absolute")

# full_install_path VAR DIR: DIR as an absolute path, as the installed
# configuration files must name it.
function(full_install_path var dir)
  if(IS_ABSOLUTE "${dir}")
    set(${var} "${dir}" PARENT_SCOPE)
  else()
    set(${var} "${CMAKE_INSTALL_PREFIX}/${dir}" PARENT_SCOPE)
  endif()
endfunction()

full_install_path(vantry_cgi_dir "${VANTRY_INSTALL_CGIDIR}")
set(vantry_graphics_dir "${CMAKE_INSTALL_FULL_DATADIR}/vantry/graphics")

install(TARGETS vantry RUNTIME DESTINATION "${VANTRY_INSTALL_CGIDIR}")
install(TARGETS vantry-setup RUNTIME DESTINATION "${CMAKE_INSTALL_SBINDIR}")
if(TARGET vantry-gate)
  install(TARGETS vantry-gate RUNTIME DESTINATION "${CMAKE_INSTALL_SBINDIR}")
endif()
install(DIRECTORY deploy/graphics/ DESTINATION "${CMAKE_INSTALL_DATADIR}/vantry/graphics"
        FILES_MATCHING PATTERN "*.gif")

# The files of deploy/ name the paths of a hand installation under
# /usr/local; the installed copies name this installation's paths instead.
function(install_with_installed_paths source destination name)
  set(input "${CMAKE_CURRENT_SOURCE_DIR}/${source}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${input}")
  file(READ "${input}" text)
  string(REPLACE "/usr/local/lib/vantry/vantry" "${vantry_cgi_dir}/vantry" text "${text}")
  string(REPLACE "/usr/local/share/vantry/graphics" "${vantry_graphics_dir}" text "${text}")
  string(REPLACE "/usr/local/sbin/" "${CMAKE_INSTALL_FULL_SBINDIR}/" text "${text}")
  set(output "${CMAKE_CURRENT_BINARY_DIR}/installed/${name}")
  file(WRITE "${output}" "${text}")
  install(FILES "${output}" DESTINATION "${destination}")
endfunction()

install_with_installed_paths(deploy/nginx/vantry.conf "${CMAKE_INSTALL_DOCDIR}/examples"
                             nginx-vantry.conf)
install_with_installed_paths(deploy/lighttpd/vantry.conf "${CMAKE_INSTALL_DOCDIR}/examples"
                             lighttpd-vantry.conf)
if(TARGET vantry-gate AND EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/deploy/systemd/vantry-gate.service")
  install_with_installed_paths(deploy/systemd/vantry-gate.service "${VANTRY_INSTALL_UNITDIR}"
                               vantry-gate.service)
endif()
