# Helpers shared by every folder.

# Host calls that the simulated target answers itself: the real-time clock is the sim's own, and
# blocking calls give up the simulated CPU while they wait.
set(SIM_WRAPPED_CALLS clock_gettime clock_settime time select poll recvfrom recv accept connect read fgets sendto sendmsg send)
set(SIM_WRAP_FLAGS "")
foreach(fn ${SIM_WRAPPED_CALLS})
  list(APPEND SIM_WRAP_FLAGS "-Wl,--wrap=${fn}")
endforeach()

# A library of the system or of the simulated target. Every executable gets the objects of all
# the system libraries it reaches, not just the archive members it references (see
# finish_system_executables), so that registrations with the target shell survive.
function(system_library name)
  add_library(${name} STATIC ${ARGN})
  set_property(GLOBAL APPEND PROPERTY SYSTEM_LIBRARIES ${name})
endfunction()

# An executable of the simulated target (the phone, a test binary).
function(system_executable name)
  cmake_parse_arguments(E "" "" "LIBS" ${ARGN})
  target_link_libraries(${name} PRIVATE ${E_LIBS} Threads::Threads)
  set_property(TARGET ${name} PROPERTY SYSTEM_ROOT_LIBS ${E_LIBS})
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

# Called once at the end of the top directory: each executable takes the objects of every system
# library it reaches through its libraries' links.
function(finish_system_executables)
  get_property(libs GLOBAL PROPERTY SYSTEM_LIBRARIES)
  get_property(exes GLOBAL PROPERTY SYSTEM_EXECUTABLES)
  foreach(exe ${exes})
    get_target_property(todo ${exe} SYSTEM_ROOT_LIBS)
    set(seen "")
    while(todo)
      list(POP_FRONT todo lib)
      if(NOT lib IN_LIST libs OR lib IN_LIST seen)
        continue()
      endif()
      list(APPEND seen ${lib})
      get_target_property(deps ${lib} LINK_LIBRARIES)
      if(deps)
        list(APPEND todo ${deps})
      endif()
    endwhile()
    foreach(lib ${seen})
      target_sources(${exe} PRIVATE $<TARGET_OBJECTS:${lib}>)
    endforeach()
  endforeach()
endfunction()
