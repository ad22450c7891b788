# The GUI tests: the programs with real windows on a virtual display (xvfb-run -a), driven
# through their control channel. Without xvfb-run they are reported as skipped (77).
find_program(KORVO_XVFB_RUN xvfb-run)
file(GLOB gui_scripts CONFIGURE_DEPENDS ${dir}/gui_*_test.py)
foreach(script ${gui_scripts})
  get_filename_component(name ${script} NAME_WE)
  if(KORVO_XVFB_RUN)
    add_test(NAME gui.${name}
             COMMAND ${KORVO_XVFB_RUN} -a -s "-screen 0 1024x768x24" ${KORVO_PYTHON} ${script})
  else()
    add_test(NAME gui.${name}
             COMMAND ${KORVO_PYTHON} -c "print('skipped: xvfb-run is not installed'); raise SystemExit(77)")
  endif()
  # xvfb-run -a picks its display number by looking for a free one, which two runs started at
  # once can both pick: the window managers of two tests then meet on one display. The GUI
  # tests therefore take turns (the rest of the suite runs beside them).
  set_tests_properties(gui.${name} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 180
    RESOURCE_LOCK xvfb ENVIRONMENT "KORVO_BIN_DIR=${CMAKE_BINARY_DIR}/bin;KORVO_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endforeach()

# The in-process tests of the GUI back end (GuiLive.*) need a display as well.
if(KORVO_XVFB_RUN)
  add_test(NAME gui.live COMMAND ${KORVO_XVFB_RUN} -a -s "-screen 0 1024x768x24"
           $<TARGET_FILE:test_gui> --gtest_filter=GuiLive.*)
  set_tests_properties(gui.live PROPERTIES TIMEOUT 120 RESOURCE_LOCK xvfb ENVIRONMENT
    "KORVO_GUI_LIVE=1;LSAN_OPTIONS=suppressions=${dir}/lsan_third_party.supp")
endif()
