# Build helpers shared by every folder of the tree.
#
# The tree has two kinds of code:
#   * portable code (any folder except those named win32/): includes no
#     windows.h, builds natively with g++ and for Windows with MinGW-w64;
#   * Win32 code (folders named win32/): the thin platform side, built only
#     for Windows.
# Both editions are built from the same sources: every library exists once per
# edition, with KOVAN_MONITOR_EDITION set to 0 (manager edition, "navlix") or
# 1 (monitor edition, "pelkar"). A target named "foo" in these helpers stands
# for foo-navlix and foo-pelkar.

set(KOVAN_EDITIONS navlix pelkar)

# The release number of each edition (KOVAN_VERSION_navlix, ...), read from
# the VERSION file at the top of the tree: the one place for it. The version
# resources of the programs and the installer packages take it from here.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/VERSION)
file(STRINGS ${PROJECT_SOURCE_DIR}/VERSION _kovan_version_lines REGEX "^[a-z]+ +[0-9]+\\.[0-9]+\\.[0-9]+$")
foreach(_line IN LISTS _kovan_version_lines)
  string(REGEX MATCH "^([a-z]+) +([0-9.]+)$" _ "${_line}")
  set(KOVAN_VERSION_${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
endforeach()
foreach(_ed IN LISTS KOVAN_EDITIONS)
  if(NOT KOVAN_VERSION_${_ed})
    message(FATAL_ERROR "VERSION has no release number for ${_ed}")
  endif()
endforeach()

# Names in the version resources and the packages.
set(KOVAN_COMPANY "TORVENIX DEVICE, INC.")
set(KOVAN_PRODUCT_navlix "NAVLIX MANAGER")
set(KOVAN_PRODUCT_pelkar "PELKAR MONITOR")
# The deliverables and their file descriptions: each of them carries a
# version resource (kovan_program adds it).
set(KOVAN_DESCRIPTION_navlix-s "NAVLIX MANAGER SERVICE")
set(KOVAN_DESCRIPTION_navlix-u "NAVLIX Manager")
set(KOVAN_DESCRIPTION_pelkar-s "PELKAR MONITOR SERVICE")
set(KOVAN_DESCRIPTION_pelkar-u "PELKAR MONITOR")
set(KOVAN_DESCRIPTION_navlixctl "NAVLIX command-line companion")
set(KOVAN_DESCRIPTION_pelkarctl "PELKAR command-line companion")

function(_kovan_edition_flag edition out)
  if(edition STREQUAL "navlix")
    set(${out} 0 PARENT_SCOPE)
  elseif(edition STREQUAL "pelkar")
    set(${out} 1 PARENT_SCOPE)
  else()
    message(FATAL_ERROR "unknown edition ${edition}")
  endif()
endfunction()

function(_kovan_abs out)
  set(result "")
  foreach(f IN LISTS ARGN)
    get_filename_component(a "${f}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    list(APPEND result "${a}")
  endforeach()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

function(_kovan_edition_deps edition out)
  set(result "")
  foreach(d IN LISTS ARGN)
    list(APPEND result "${d}-${edition}")
  endforeach()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# kovan_library(<name> [EDITIONS navlix pelkar] SOURCES ... [DEPS ...] [LIBS ...])
# A portable static library. DEPS are other kovan libraries (edition added),
# LIBS are plain link items.
function(kovan_library name)
  cmake_parse_arguments(K "" "" "EDITIONS;SOURCES;DEPS;LIBS" ${ARGN})
  if(NOT K_EDITIONS)
    set(K_EDITIONS ${KOVAN_EDITIONS})
  endif()
  foreach(ed IN LISTS K_EDITIONS)
    _kovan_edition_flag(${ed} flag)
    _kovan_edition_deps(${ed} deps ${K_DEPS})
    add_library(${name}-${ed} STATIC ${K_SOURCES})
    target_compile_definitions(${name}-${ed} PUBLIC KOVAN_MONITOR_EDITION=${flag})
    target_include_directories(${name}-${ed} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
    target_link_libraries(${name}-${ed} PUBLIC ${deps} ${K_LIBS})
  endforeach()
endfunction()

# kovan_win32_library(...): as kovan_library, built only for Windows.
function(kovan_win32_library name)
  if(WIN32)
    kovan_library(${name} ${ARGN})
  endif()
endfunction()

# kovan_tests([EDITIONS ...] SOURCES ... [DEPS ...] [LIBS ...])
# GoogleTest sources of portable code; they run natively and under Wine.
function(kovan_tests)
  cmake_parse_arguments(K "" "" "EDITIONS;SOURCES;DEPS;LIBS" ${ARGN})
  if(NOT K_EDITIONS)
    set(K_EDITIONS ${KOVAN_EDITIONS})
  endif()
  _kovan_abs(srcs ${K_SOURCES})
  foreach(ed IN LISTS K_EDITIONS)
    _kovan_edition_deps(${ed} deps ${K_DEPS})
    set_property(GLOBAL APPEND PROPERTY KOVAN_TEST_SOURCES_${ed} ${srcs})
    set_property(GLOBAL APPEND PROPERTY KOVAN_TEST_LIBS_${ed} ${deps} ${K_LIBS})
  endforeach()
endfunction()

# kovan_win32_tests(...): GoogleTest sources of Win32 code, Windows build only.
function(kovan_win32_tests)
  if(WIN32)
    kovan_tests(${ARGN})
  endif()
endfunction()

# One GoogleTest program per edition and build: kovan_tests-navlix, -pelkar.
function(kovan_finish_tests)
  include(GoogleTest)
  foreach(ed IN LISTS KOVAN_EDITIONS)
    get_property(srcs GLOBAL PROPERTY KOVAN_TEST_SOURCES_${ed})
    get_property(libs GLOBAL PROPERTY KOVAN_TEST_LIBS_${ed})
    if(NOT srcs)
      continue()
    endif()
    list(REMOVE_DUPLICATES srcs)
    _kovan_edition_flag(${ed} flag)
    add_executable(kovan_tests-${ed} ${srcs})
    target_compile_definitions(kovan_tests-${ed} PRIVATE KOVAN_MONITOR_EDITION=${flag}
      KOVAN_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    target_include_directories(kovan_tests-${ed} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
    target_link_libraries(kovan_tests-${ed} PRIVATE ${libs} GTest::gmock GTest::gtest_main)
    if(WIN32)
      set(prefix "win.${ed}.")
    else()
      set(prefix "native.${ed}.")
    endif()
    gtest_discover_tests(kovan_tests-${ed}
      TEST_PREFIX ${prefix}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 300
      PROPERTIES TIMEOUT 600)
  endforeach()
endfunction()

# kovan_japanese_test(<name> <edition> <gtest filter>)
# Checks of the edition's test program run with a Japanese locale (code page
# 932), in a Wine prefix of their own. The Wine server, and with it the
# service control manager, keeps the locale of the program that started it,
# and every service it starts later inherits that locale: a service started
# in the shared prefix after a Japanese check would write its events in
# Japanese where the other tests read English.
function(kovan_japanese_test name edition filter)
  add_test(NAME ${name}
    COMMAND ${PROJECT_SOURCE_DIR}/tools/wine-run --prefix ${KOVAN_JAPANESE_WINE_PREFIX}
      $<TARGET_FILE:kovan_tests-${edition}> --gtest_filter=${filter})
  set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED japanese-wineprefix
    ENVIRONMENT "LC_ALL=ja_JP.UTF-8;KOVAN_EXPECT_LANG=ja")
endfunction()

# kovan_program(<name> EDITION <ed> SOURCES ... [DEPS ...] [LIBS ...] [GUI])
# One deliverable .exe (Windows build only).
function(kovan_program name)
  cmake_parse_arguments(K "GUI" "EDITION" "SOURCES;DEPS;LIBS" ${ARGN})
  if(NOT WIN32)
    return()
  endif()
  _kovan_edition_flag(${K_EDITION} flag)
  _kovan_edition_deps(${K_EDITION} deps ${K_DEPS})
  if(K_GUI)
    add_executable(${name} WIN32 ${K_SOURCES})
  else()
    add_executable(${name} ${K_SOURCES})
  endif()
  target_compile_definitions(${name} PRIVATE KOVAN_MONITOR_EDITION=${flag})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
  target_link_libraries(${name} PRIVATE ${deps} ${K_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
  if(DEFINED KOVAN_DESCRIPTION_${name})
    kovan_version_resource(${name} PROGRAM ${name} EDITION ${K_EDITION} VERSION ${KOVAN_VERSION_${K_EDITION}})
  endif()
endfunction()

# kovan_version_resource(<target> PROGRAM <deliverable> EDITION <ed> VERSION <x.y.z>)
# Adds the version resource of a deliverable (name, description, company,
# product, release number) to a Windows program.
function(kovan_version_resource target)
  cmake_parse_arguments(K "" "PROGRAM;EDITION;VERSION" "" ${ARGN})
  if(NOT WIN32)
    return()
  endif()
  string(REPLACE "." ";" parts "${K_VERSION}")
  list(GET parts 0 KOVAN_VR_MAJOR)
  list(GET parts 1 KOVAN_VR_MINOR)
  list(GET parts 2 KOVAN_VR_BUILD)
  set(KOVAN_VR_VERSION ${K_VERSION})
  set(KOVAN_VR_NAME ${K_PROGRAM})
  set(KOVAN_VR_FILE ${K_PROGRAM}.exe)
  set(KOVAN_VR_DESCRIPTION "${KOVAN_DESCRIPTION_${K_PROGRAM}}")
  set(KOVAN_VR_COMPANY "${KOVAN_COMPANY}")
  set(KOVAN_VR_PRODUCT "${KOVAN_PRODUCT_${K_EDITION}}")
  set(rc ${PROJECT_BINARY_DIR}/generated/version/${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/resources/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()

# kovan_message_table(<name> MC <file.mc> [COUNTERPARTS <base.mc>])
# One message-table source, used by both builds:
#   <name>          portable library with the table as data (for the portable
#                   formatter and for tests), generated by tools/mcgen.py,
#                   and the header <name>/<name>_ids.h of its symbolic ids
#                   (namespace kovan::message_ids::<name without _messages>),
#                   generated before anything that links <name> compiles;
#   <name>_rc       (Windows build) object library with the compiled message
#                   table resource, produced by windmc from the same file.
# COUNTERPARTS: the table stands in for base.mc in its edition, and each of
# its messages carries the name of its counterpart there (checked).
function(kovan_message_table name)
  cmake_parse_arguments(K "" "MC;COUNTERPARTS" "" ${ARGN})
  _kovan_abs(mc ${K_MC})
  set(out ${PROJECT_BINARY_DIR}/generated/${name})
  file(MAKE_DIRECTORY ${out})
  set(counterparts "")
  set(counterparts_dep "")
  if(K_COUNTERPARTS)
    _kovan_abs(base ${K_COUNTERPARTS})
    set(counterparts --counterparts ${base})
    set(counterparts_dep ${base})
  endif()
  add_custom_command(
    OUTPUT ${out}/${name}_table.cc
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/mcgen.py table ${mc} ${name} ${out}/${name}_table.cc
    DEPENDS ${mc} ${PROJECT_SOURCE_DIR}/tools/mcgen.py
    COMMENT "Message table ${name} (portable form)")
  add_custom_command(
    OUTPUT ${out}/${name}_ids.h
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/mcgen.py ids ${mc} ${name} ${out}/${name}_ids.h
      ${counterparts}
    DEPENDS ${mc} ${counterparts_dep} ${PROJECT_SOURCE_DIR}/tools/mcgen.py
    COMMENT "Message ids of ${name}")
  add_custom_target(${name}_ids DEPENDS ${out}/${name}_ids.h)
  add_library(${name} STATIC ${out}/${name}_table.cc)
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
  # Whoever links the table compiles against its ids: they are made first.
  add_dependencies(${name} ${name}_ids)
  if(WIN32)
    add_custom_command(
      OUTPUT ${out}/${name}.rc ${out}/${name}.h
      COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/mcgen.py utf16 ${mc} ${out}/${name}.utf16.mc
      COMMAND ${KOVAN_WINDMC} -u -U -b -h ${out} -r ${out} ${out}/${name}.utf16.mc
      COMMAND ${CMAKE_COMMAND} -E rename ${out}/${name}.utf16.rc ${out}/${name}.rc
      COMMAND ${CMAKE_COMMAND} -E rename ${out}/${name}.utf16.h ${out}/${name}.h
      DEPENDS ${mc} ${PROJECT_SOURCE_DIR}/tools/mcgen.py
      WORKING_DIRECTORY ${out}
      COMMENT "Message table ${name} (windmc)")
    add_custom_target(${name}_gen DEPENDS ${out}/${name}.rc)
    set_property(GLOBAL PROPERTY KOVAN_MC_RC_${name} ${out}/${name}.rc)
    set_property(GLOBAL PROPERTY KOVAN_MC_DIR_${name} ${out})
  endif()
endfunction()

# kovan_resources(<target> RC <file.rc>... [MESSAGES <table>...])
# Compiles .rc files (and the named message tables) into a Windows program.
function(kovan_resources target)
  cmake_parse_arguments(K "" "" "RC;MESSAGES" ${ARGN})
  if(NOT WIN32)
    return()
  endif()
  _kovan_abs(rcs ${K_RC})
  foreach(t IN LISTS K_MESSAGES)
    get_property(rc GLOBAL PROPERTY KOVAN_MC_RC_${t})
    get_property(dir GLOBAL PROPERTY KOVAN_MC_DIR_${t})
    list(APPEND rcs ${rc})
    add_dependencies(${target} ${t}_gen)
    target_include_directories(${target} PRIVATE ${dir})
  endforeach()
  target_sources(${target} PRIVATE ${rcs})
endfunction()

# kovan_program_copy(<new> FROM <program> EDITION <ed> VERSION <x.y.z> OUTPUT_DIRECTORY <dir>)
# The same deliverable built again with another release number in its
# version resource, as <dir>/<program>.exe: the tests build a newer package
# from it to upgrade to. Same sources, libraries and resources.
function(kovan_program_copy name)
  cmake_parse_arguments(K "" "FROM;EDITION;VERSION;OUTPUT_DIRECTORY" "" ${ARGN})
  get_target_property(dir ${K_FROM} SOURCE_DIR)
  get_target_property(sources ${K_FROM} SOURCES)
  set(own "")
  foreach(s IN LISTS sources)
    get_filename_component(a "${s}" ABSOLUTE BASE_DIR "${dir}")
    string(FIND "${a}" "${PROJECT_BINARY_DIR}/generated/version/" at)
    if(NOT at EQUAL 0)
      list(APPEND own "${a}")
    endif()
  endforeach()
  add_executable(${name} ${own})
  foreach(p WIN32_EXECUTABLE LINK_LIBRARIES COMPILE_DEFINITIONS INCLUDE_DIRECTORIES COMPILE_OPTIONS LINK_OPTIONS)
    get_target_property(v ${K_FROM} ${p})
    if(v)
      set_property(TARGET ${name} PROPERTY ${p} "${v}")
    endif()
  endforeach()
  get_target_property(deps ${K_FROM} MANUALLY_ADDED_DEPENDENCIES)
  if(deps)
    add_dependencies(${name} ${deps})
  endif()
  set_target_properties(${name} PROPERTIES OUTPUT_NAME ${K_FROM} RUNTIME_OUTPUT_DIRECTORY ${K_OUTPUT_DIRECTORY})
  kovan_version_resource(${name} PROGRAM ${K_FROM} EDITION ${K_EDITION} VERSION ${K_VERSION})
endfunction()
