# Helpers shared by every folder.

# Host calls that the simulated target answers itself: the real-time clock is the sim's own, and
# blocking calls give up the simulated CPU while they wait.
set(SIM_WRAPPED_CALLS clock_gettime clock_settime time select poll recvfrom recv accept connect read fgets)
set(SIM_WRAP_FLAGS "")
foreach(fn ${SIM_WRAPPED_CALLS})
  list(APPEND SIM_WRAP_FLAGS "-Wl,--wrap=${fn}")
endforeach()

# A library of the system or of the simulated target. Its objects are linked whole into every
# executable (see system_executable), so that registrations with the target shell survive.
function(system_library name)
  add_library(${name} STATIC ${ARGN})
  set_property(GLOBAL APPEND PROPERTY SYSTEM_LIBRARIES ${name})
endfunction()

# An executable of the simulated target (the phone, a test binary).
function(system_executable name)
  cmake_parse_arguments(E "" "" "LIBS" ${ARGN})
  string(REPLACE ";" "," whole "${E_LIBS}")
  target_link_libraries(${name} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${whole}>" Threads::Threads)
  set_property(GLOBAL APPEND PROPERTY SYSTEM_EXECUTABLES ${name})
endfunction()

# One test binary per folder: table-driven GoogleTest cases, run through ctest.
function(system_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  system_executable(${name} LIBS ${T_LIBS})
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120 LABELS ${name})
endfunction()

# Called once at the end of the top directory: system libraries that an executable reaches only
# through another library are linked whole too.
function(finish_system_executables)
  get_property(libs GLOBAL PROPERTY SYSTEM_LIBRARIES)
  get_property(exes GLOBAL PROPERTY SYSTEM_EXECUTABLES)
  foreach(exe ${exes})
    foreach(lib ${libs})
      set_property(TARGET ${exe} PROPERTY LINK_LIBRARY_OVERRIDE_${lib} WHOLE_ARCHIVE)
    endforeach()
  endforeach()
endfunction()
