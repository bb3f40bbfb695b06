# Read by ctest after the discovered e2e cases (CMakeLists.txt says why).
foreach(name IN LISTS e2e_tests_TESTS)
  if(name MATCHES "^DeviceGone/KilledPipewireUnderWirePlumber\\.")
    set_tests_properties("${name}" PROPERTIES TIMEOUT 600)
  endif()
endforeach()
