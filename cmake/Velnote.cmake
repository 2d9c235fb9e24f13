# Shared build rules: warnings as errors, sanitizers, and the two helpers
# every folder uses so that adding a source or a test needs no CMake edit.

add_compile_options(-Wall -Wextra -Werror)
# GCC 12 at -O2 and above reports impossible std::string copies as overlapping (GCC bug 105329)
# and the vector inside an empty std::optional as maybe uninitialised (GCC bug 80635): optimised
# builds (make build, make bench) would fail on correct code. Debug builds keep both warnings.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  add_compile_options($<$<NOT:$<CONFIG:Debug>>:-Wno-restrict> $<$<NOT:$<CONFIG:Debug>>:-Wno-maybe-uninitialized>)
endif()
if(VELNOTE_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(VELNOTE_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# The files of <files> that belong to <dir> itself, leaving out those in
# sub-folders with a CMakeLists.txt of their own (another library or test area).
function(velnote_own_files out dir)
  set(_kept "")
  foreach(f ${ARGN})
    get_filename_component(_d ${f} DIRECTORY)
    set(_own TRUE)
    while(NOT _d STREQUAL dir)
      if(EXISTS ${_d}/CMakeLists.txt)
        set(_own FALSE)
        break()
      endif()
      get_filename_component(_d ${_d} DIRECTORY)
    endwhile()
    if(_own)
      list(APPEND _kept ${f})
    endif()
  endforeach()
  set(${out} ${_kept} PARENT_SCOPE)
endfunction()

# Every .cpp under <dir>, leaving out sub-folders that are libraries of their
# own (they have a CMakeLists.txt) and any main.cpp.
function(velnote_collect_sources out dir)
  file(GLOB_RECURSE _all CONFIGURE_DEPENDS ${dir}/*.cpp)
  velnote_own_files(_own ${dir} ${_all})
  set(_kept "")
  foreach(f ${_own})
    get_filename_component(_name ${f} NAME)
    if(NOT _name STREQUAL "main.cpp")
      list(APPEND _kept ${f})
    endif()
  endforeach()
  set(${out} ${_kept} PARENT_SCOPE)
endfunction()

# Each library and test program compiles its files in batches (unity builds): a batch parses the
# standard library's, Qt's, the engines' and the test framework's headers once for all its files,
# and a target links a handful of objects. The files of one target share a batch, so a helper in
# one file's anonymous namespace (or a static function) must not take a name another file of the
# same target uses, and a macro a file defines stays defined for the files after it. OFF compiles
# file by file, the way to find which file a clash or a warning comes from.
option(VELNOTE_UNITY_BUILD "Compile each library's and test program's files in batches" ON)
set(VELNOTE_UNITY_BATCH_SIZE 8 CACHE STRING "Files of a library or test program compiled as one")

# velnote_add_library(<target> DEPS <targets...>)
# One static library from every .cpp under the current folder; its headers are
# included as "<folder path under src>/<Header>.h".
function(velnote_add_library target)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  velnote_collect_sources(_sources ${CMAKE_CURRENT_SOURCE_DIR})
  if(_sources)
    add_library(${target} STATIC ${_sources})
    set_target_properties(${target} PROPERTIES UNITY_BUILD ${VELNOTE_UNITY_BUILD}
                                               UNITY_BUILD_BATCH_SIZE ${VELNOTE_UNITY_BATCH_SIZE})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  else()
    # Header-only so far.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS} ${ARG_PRIVATE_DEPS})
  endif()
endfunction()

# The labels whose test programs this build makes: the sanitizer build leaves out `model` (real
# weights, heavy arithmetic), which the optimised build runs.
set(VELNOTE_TEST_LABELS "unit;service;gui;model" CACHE STRING "Test labels whose programs are built")

# velnote_discover_tests(<program> [SUFFIX <suffix>] [PROCESSORS <count>] LABELS <labels...>
#                        ENVIRONMENT <variables...> [UNSET <names...>])
# Registers a test program's tests with ctest once it is built, each name followed by the suffix,
# with the variables set and the named ones removed (an empty one is not the same to every library:
# ICU takes an empty LC_ALL for a locale of its own).
# gtest_discover_tests hands its own PROPERTIES through two list expansions, which break a list of
# labels or variables into stray properties (only the first variable was ever set), so a file that
# ctest reads after the discovered tests sets them.
function(velnote_discover_tests program)
  cmake_parse_arguments(ARG "" "SUFFIX;PROCESSORS" "LABELS;ENVIRONMENT;UNSET" ${ARGN})
  list(TRANSFORM ARG_UNSET APPEND "=unset:")
  if(NOT ARG_PROCESSORS)
    set(ARG_PROCESSORS 1)
  endif()
  string(MAKE_C_IDENTIFIER "${program}${ARG_SUFFIX}_tests" _list)
  gtest_discover_tests(${program} DISCOVERY_TIMEOUT 60 TEST_SUFFIX "${ARG_SUFFIX}" TEST_LIST ${_list})
  set(_file "${CMAKE_CURRENT_BINARY_DIR}/${_list}_properties.cmake")
  file(WRITE "${_file}" "if(${_list})\n  set_tests_properties(\${${_list}} PROPERTIES LABELS \"${ARG_LABELS}\"\n"
                        "    ENVIRONMENT \"${ARG_ENVIRONMENT}\" ENVIRONMENT_MODIFICATION \"${ARG_UNSET}\"\n"
                        "    PROCESSORS ${ARG_PROCESSORS})\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${_file}")
endfunction()

# velnote_add_tests(<area> [QT_FONTS] [BOTH_SOUND_SERVERS] DEPS <targets...>)
# One test program per label from the files under the current folder:
#   *ServiceTest.cpp -> service (needs a real server from scripts/test-services)
#   *GuiTest.cpp     -> gui (each test on a display of its own, scripts/test-display)
#   *ModelTest.cpp   -> model
#   other *Test.cpp  -> unit
# Each program is also a dependency of `velnote_<label>_tests`, which builds every program of a label.
# QT_FONTS: the programs load fonts through Qt; fontconfig's never-freed configuration is not
# reported as a leak.
# BOTH_SOUND_SERVERS: the service tests run twice, on the PulseAudio that scripts/pulse-test-server
# starts by default and, with the suffix ".pipewire" and the label `pipewire` as well, on its
# PipeWire with WirePlumber and pipewire-pulse. Each such test counts as two processors to ctest's
# -j: the sound server it starts moves audio in real time beside the test, and a machine running
# as many of them as it has processors, besides a test on each, starves the servers, which then
# drop audio and let the echo path's delay jump.
function(velnote_add_tests area)
  cmake_parse_arguments(ARG "QT_FONTS;BOTH_SOUND_SERVERS" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE _found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*Test.cpp)
  velnote_own_files(_all ${CMAKE_CURRENT_SOURCE_DIR} ${_found})
  file(GLOB_RECURSE _support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/support/*.cpp)
  set(_hooks velnote_test_tsan_hooks)
  if(ARG_QT_FONTS)
    list(APPEND _hooks velnote_test_fontconfig_hooks)
  endif()
  foreach(label ${VELNOTE_TEST_LABELS})
    set(_files "")
    foreach(f ${_all})
      get_filename_component(_name ${f} NAME)
      if(_name MATCHES "ServiceTest\\.cpp$")
        set(_l service)
      elseif(_name MATCHES "GuiTest\\.cpp$")
        set(_l gui)
      elseif(_name MATCHES "ModelTest\\.cpp$")
        set(_l model)
      else()
        set(_l unit)
      endif()
      if(_l STREQUAL label)
        list(APPEND _files ${f})
      endif()
    endforeach()
    if(_files)
      set(_exe ${area}_${label}_tests)
      add_executable(${_exe} ${_files} ${_support})
      set_target_properties(${_exe} PROPERTIES UNITY_BUILD ${VELNOTE_UNITY_BUILD}
                                               UNITY_BUILD_BATCH_SIZE ${VELNOTE_UNITY_BATCH_SIZE})
      target_include_directories(${_exe} PRIVATE ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
      target_compile_definitions(${_exe} PRIVATE VELNOTE_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data")
      target_link_libraries(${_exe} PRIVATE ${ARG_DEPS} ${_hooks} GTest::gmock GTest::gtest_main)
      # Each window test on a display of its own: windows of tests running at once would take
      # each other's focus. ctest puts the launcher before every test's command.
      if(label STREQUAL "gui")
        set_target_properties(${_exe} PROPERTIES CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/scripts/test-display)
      endif()
      if(NOT TARGET velnote_${label}_tests)
        add_custom_target(velnote_${label}_tests)
      endif()
      add_dependencies(velnote_${label}_tests ${_exe})
      # Tests see the English interface whatever the developer's locale.
      set(_processors 1)
      if(ARG_BOTH_SOUND_SERVERS AND label STREQUAL "service")
        set(_processors 2)
      endif()
      velnote_discover_tests(${_exe} PROCESSORS ${_processors} LABELS ${label}
        ENVIRONMENT LANG=en_US.UTF-8 UNSET LC_ALL LC_MESSAGES)
      if(ARG_BOTH_SOUND_SERVERS AND label STREQUAL "service")
        velnote_discover_tests(${_exe} SUFFIX .pipewire PROCESSORS ${_processors} LABELS ${label} pipewire
          ENVIRONMENT LANG=en_US.UTF-8 VELNOTE_TEST_SOUND_SERVER=pipewire UNSET LC_ALL LC_MESSAGES)
      endif()
    endif()
  endforeach()
endfunction()
