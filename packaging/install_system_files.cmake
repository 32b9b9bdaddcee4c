# Runs at install time (cmake --install, and CPack), when the prefix is
# known: the systemd units name the installed programs and the
# configuration directory by absolute paths, which follow from that prefix.
#
# Set by the caller: packaging_source (this directory) and packaging_bindir
# (the binary directory, relative to the prefix).
#
# The configuration directory is /etc for the prefix /usr and PREFIX/etc for
# any other. An installed configuration file is never replaced: a second
# install keeps the operator's version and says so.

if(CMAKE_INSTALL_PREFIX STREQUAL "/usr" OR CMAKE_INSTALL_PREFIX STREQUAL "/usr/")
  set(sysconfdir /etc)
else()
  set(sysconfdir "${CMAKE_INSTALL_PREFIX}/etc")
endif()
set(bindir "${CMAKE_INSTALL_PREFIX}/${packaging_bindir}")
set(unitdir "${CMAKE_INSTALL_PREFIX}/lib/systemd/system")

# Each unit twice: the service itself, and a template for further instances.
# Written in place (installs may run side by side from one build tree, so
# nothing is staged in it) and recorded in the install manifest.
foreach(service qvcs-relay qvcs-archive-server)
  foreach(form single template)
    if(form STREQUAL "single")
      set(unit ${service}.service)
      set(description "")
      set(suffix "")
      set(state ${service})
    else()
      set(unit ${service}@.service)
      set(description " (%i)")
      set(suffix "-%i")
      set(state ${service}/%i)
    endif()
    set(installed "$ENV{DESTDIR}${unitdir}/${unit}")
    message(STATUS "Installing: ${installed}")
    configure_file(${packaging_source}/systemd/${service}.service.in ${installed} @ONLY)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${installed}")
  endforeach()
endforeach()

set(config_dir "${sysconfdir}/sorvenel")
foreach(name registry.ini qvcs-relay.conf qvcs-archive-server.conf archive-server.ini)
  if(EXISTS "$ENV{DESTDIR}${config_dir}/${name}")
    message(STATUS "Kept: $ENV{DESTDIR}${config_dir}/${name}")
    continue()
  endif()
  # Passwords go into archive-server.ini: nobody but its owner (and the
  # service's group, which the package sets) reads it.
  set(permissions OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  if(name STREQUAL "archive-server.ini")
    set(permissions OWNER_READ OWNER_WRITE GROUP_READ)
  endif()
  file(INSTALL DESTINATION "${config_dir}" TYPE FILE PERMISSIONS ${permissions}
       FILES ${packaging_source}/etc/${name})
endforeach()
