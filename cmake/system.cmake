# Helpers shared by every folder.

# Host calls that the simulated target answers itself: the real-time clock is the sim's own, and
# blocking calls give up the simulated CPU while they wait.
set(SIM_WRAPPED_CALLS clock_gettime clock_settime time select poll recvfrom recv accept connect read fgets)
set(SIM_WRAP_FLAGS "")
foreach(fn ${SIM_WRAPPED_CALLS})
  list(APPEND SIM_WRAP_FLAGS "-Wl,--wrap=${fn}")
endforeach()

# A system library: static, but linked whole so that the shell registrations in it survive.
function(system_library name)
  add_library(${name} STATIC ${ARGN})
endfunction()

# One test binary per folder: table-driven GoogleTest cases, run through ctest.
function(system_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  string(REPLACE ";" "," whole "${T_LIBS}")
  target_link_libraries(${name} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${whole}>" GTest::gtest GTest::gtest_main
                        Threads::Threads)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120 LABELS ${name})
endfunction()
