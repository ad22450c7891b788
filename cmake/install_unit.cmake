# Run at install time: writes korvod.service for the prefix being installed into, so the unit
# names the installed korvod and the environment file beside the installed configuration
# (/etc/default/korvod for the prefix /usr, PREFIX/etc/default/korvod otherwise).
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(etc /etc)
else()
  set(etc ${CMAKE_INSTALL_PREFIX}/etc)
endif()
set(KORVO_BINDIR ${CMAKE_INSTALL_PREFIX}/${KORVO_BIN_SUBDIR})
set(KORVO_ENV_FILE ${etc}/default/korvod)
set(unit_dir $ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${KORVO_UNIT_SUBDIR})
configure_file(${KORVO_UNIT_TEMPLATE} ${unit_dir}/korvod.service @ONLY)
message(STATUS "Installing: ${unit_dir}/korvod.service")
