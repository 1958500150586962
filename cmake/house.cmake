# Shared build helpers for every folder.

# house_add_tests(<folder-lib> [LIBS more...])
# Every tests/*_test.cpp of the calling folder becomes one GoogleTest executable
# linked with the given libraries, registered with CTest under "<folder>.<name>".
# Suites named in SKIP_SUITES ("<folder>.<name>;...") are neither built nor
# registered (a tree that runs only some of them, such as the 32-bit one).
# On Windows the programs start in testing/com_main.cpp (COM initialised on the
# main thread, as the hosts do), elsewhere in GoogleTest's own main.
function(house_add_tests)
  if(NOT BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(HT "" "" "LIBS" ${ARGN})
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  foreach(src IN LISTS test_sources)
    get_filename_component(name ${src} NAME_WE)
    if("${folder}.${name}" IN_LIST SKIP_SUITES)
      continue()
    endif()
    set(exe ${folder}_${name})
    add_executable(${exe} ${src})
    if(WIN32)
      set(test_main testing_main)
    else()
      set(test_main GTest::gtest_main)
    endif()
    target_link_libraries(${exe} PRIVATE ${HT_LIBS} ${HT_UNPARSED_ARGUMENTS} GTest::gmock ${test_main})
    target_compile_definitions(${exe} PRIVATE
      SOURCE_ROOT="${PROJECT_SOURCE_DIR}"
      BUILD_ROOT="${PROJECT_BINARY_DIR}")
    add_test(NAME ${folder}.${name} COMMAND ${exe})
    set_tests_properties(${folder}.${name} PROPERTIES TIMEOUT 600
      ENVIRONMENT "ORBI_AUDIO=sim;ASAN_OPTIONS=detect_leaks=1")
  endforeach()
endfunction()

# house_add_subdirs(): add every immediate subfolder that has a CMakeLists.txt.
function(house_add_subdirs)
  file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
