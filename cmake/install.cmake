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
# The self-service page, beside the management CGI.
install(TARGETS vantry-account RUNTIME DESTINATION "${VANTRY_INSTALL_CGIDIR}")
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

# The web-server files as examples, named SERVER-FILE: the CGI's for nginx
# and lighttpd (Apache's own is the package's), and the gate's and the
# self-service page's for all three.
set(vantry_examples deploy/nginx/vantry.conf deploy/lighttpd/vantry.conf)
# The self-service page's, for all three.
file(GLOB account_examples RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}"
     "${CMAKE_CURRENT_SOURCE_DIR}/deploy/*/vantry-account.conf")
list(APPEND vantry_examples ${account_examples})
if(TARGET vantry-gate)
  file(GLOB gate_examples RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}"
       "${CMAKE_CURRENT_SOURCE_DIR}/deploy/*/vantry-gate*.conf")
  list(APPEND vantry_examples ${gate_examples})
  file(GLOB gate_units RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}"
       "${CMAKE_CURRENT_SOURCE_DIR}/deploy/systemd/vantry-gate.*")
  foreach(unit IN LISTS gate_units)
    get_filename_component(name "${unit}" NAME)
    install_with_installed_paths("${unit}" "${VANTRY_INSTALL_UNITDIR}" "${name}")
  endforeach()
endif()
foreach(example IN LISTS vantry_examples)
  get_filename_component(name "${example}" NAME)
  get_filename_component(server "${example}" DIRECTORY)
  get_filename_component(server "${server}" NAME)
  install_with_installed_paths("${example}" "${CMAKE_INSTALL_DOCDIR}/examples" "${server}-${name}")
endforeach()
