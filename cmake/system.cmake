# Helpers shared by every folder.

# Host calls that the simulated target answers itself (sim/vxworks/host_calls.cpp says how): the
# real-time clock is the sim's own, blocking calls give up the simulated CPU while they wait, and
# sends and connects obey the loop network's loopback rule; the SRTP library's long start gives up
# the CPU too.
set(SIM_WRAPPED_CALLS
  clock_gettime clock_settime time
  select poll ppoll epoll_wait epoll_pwait
  read recv recvfrom recvmsg accept accept4 fgets
  write send sendto sendmsg connect socket
  nanosleep clock_nanosleep usleep sleep
  srtp_init)
set(SIM_WRAP_FLAGS "")
foreach(fn ${SIM_WRAPPED_CALLS})
  list(APPEND SIM_WRAP_FLAGS "-Wl,--wrap=${fn}")
endforeach()

# The headers of the system and of the platform it calls. The system's folders call each other
# both ways (start-up calls up into the subsystems, they call down into start-up's state), so
# their libraries do not link each other: every executable gets all of them in one group.
add_library(system_headers INTERFACE)
target_include_directories(system_headers INTERFACE
  ${PROJECT_SOURCE_DIR}/pform/util/include
  ${PROJECT_SOURCE_DIR}/pform/vxworks/kqs/include
  ${PROJECT_SOURCE_DIR}/storage/include
  ${PROJECT_SOURCE_DIR}/board/include
  ${PROJECT_SOURCE_DIR}/app/include
  ${PROJECT_SOURCE_DIR}/terminal/include
  ${PROJECT_SOURCE_DIR}/voice/include
  ${PROJECT_SOURCE_DIR}/net/include
  ${PROJECT_SOURCE_DIR}/mgmt/include
  ${PROJECT_SOURCE_DIR}/sim/vxworks/include
  ${PROJECT_SOURCE_DIR}/sim/soc/include
  ${PROJECT_SOURCE_DIR}/sim/windnet/include)
# What the system's libraries need below them: the simulated target and the SRTP library.
# The PPP framework calls the system's hooks in its IPCP and PPPoE paths, so it links in one group
# with the system's libraries.
set(SYSTEM_BELOW sim_panel sim_dsp sim_soc sim_vxworks PkgConfig::SRTP2 PkgConfig::CRYPTO Threads::Threads)

# A library of the system, one per folder. Its absent.cpp, the stand-ins of its modules not built
# yet, must define only what the modules' headers declare: a stub whose signature has drifted from
# its header fails to compile.
function(system_library name)
  add_library(${name} STATIC ${ARGN})
  target_link_libraries(${name} PUBLIC system_headers)
  set_property(GLOBAL APPEND PROPERTY SYSTEM_LIBRARIES ${name})
  foreach(src ${ARGN})
    get_filename_component(file ${src} NAME)
    if(file STREQUAL "absent.cpp")
      set_property(SOURCE ${src} APPEND PROPERTY COMPILE_OPTIONS -Werror=missing-declarations)
    endif()
  endforeach()
endfunction()

# An executable that runs the system: it gets every library of the system (see
# finish_system_executables) and the simulated target below them.
function(system_executable name)
  target_link_libraries(${name} PRIVATE system_headers)
  set_property(GLOBAL APPEND PROPERTY SYSTEM_EXECUTABLES ${name})
endfunction()

# The phone: every object of every system library goes in, not just the archive members it
# references, so that registrations with the target shell survive.
function(system_whole_executable name)
  target_link_libraries(${name} PRIVATE system_headers)
  set_property(GLOBAL APPEND PROPERTY SYSTEM_WHOLE_EXECUTABLES ${name})
endfunction()

# Stand-ins that a test binary links in place of a neighbour's functions: objects, first on the
# link line, and the test binary lets a first definition stand over a later one of the same name
# (the neighbour's own, drawn in with the rest of its file). Fakes replace functions, never data:
# a test sets the neighbour's own variables. The phone links without this, so a stub left beside
# its subsystem's real sources still fails to link there.
function(test_fakes name)
  add_library(${name} OBJECT ${ARGN})
  target_link_libraries(${name} PUBLIC system_headers GTest::gtest)
endfunction()

# One test binary per folder: table-driven GoogleTest cases, run through ctest. FAKES are
# test_fakes libraries; LIBS anything else it links (the simulated target's own libraries, tools).
function(system_test name)
  cmake_parse_arguments(T "" "" "SOURCES;FAKES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_FAKES} ${T_LIBS} GTest::gtest GTest::gtest_main)
  if(T_FAKES)
    target_link_options(${name} PRIVATE "LINKER:--allow-multiple-definition")
  endif()
  system_executable(${name})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120 LABELS ${name})
endfunction()

# A test binary of the simulated target alone.
function(sim_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} pform_util Threads::Threads GTest::gtest GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120 LABELS ${name})
endfunction()

# Called once at the end of the top directory, when every library exists.
function(finish_system_executables)
  get_property(libs GLOBAL PROPERTY SYSTEM_LIBRARIES)
  get_property(exes GLOBAL PROPERTY SYSTEM_EXECUTABLES)
  foreach(exe ${exes})
    target_link_libraries(${exe} PRIVATE "$<LINK_GROUP:RESCAN,${libs},sim_windnet>" ${SYSTEM_BELOW})
  endforeach()
  get_property(exes GLOBAL PROPERTY SYSTEM_WHOLE_EXECUTABLES)
  foreach(exe ${exes})
    target_link_libraries(${exe} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${libs},sim_windnet>" ${SYSTEM_BELOW})
    foreach(lib sim_panel sim_soc sim_vxworks)
      set_property(TARGET ${exe} PROPERTY LINK_LIBRARY_OVERRIDE_${lib} WHOLE_ARCHIVE)
    endforeach()
  endforeach()
endfunction()
