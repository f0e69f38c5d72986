# Common compile settings and the helper that turns a source directory into a unit library.

set(KW_WARNINGS -Wall -Wextra)
add_compile_options(${KW_WARNINGS})
if(KW_WERROR)
  # CI: a new warning in the project's own code fails the build. Outside headers come in as
  # system headers (pkg-config's and the packages' own CMake files), whose warnings stay silent.
  add_compile_options(-Werror)
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  # GCC 12 reports std::string concatenations as overlapping copies at -O2 (a known false alarm).
  add_compile_options(-Wno-restrict)
endif()
# Boost 1.74's geometry headers include one of Boost's own deprecated headers, which announces
# itself in every file that uses them.
add_compile_definitions(BOOST_ALLOW_DEPRECATED_HEADERS)

# No path of the build machine in what is built: __FILE__ and the debug information name the
# sources relative to the tree. A compiler cache whose base directory holds the tree already
# compiles with relative paths; the flag on its command line would only keep every other
# checkout from sharing its results, so it goes to direct builds (a clean clone's CI) only.
if(NOT CMAKE_CXX_COMPILER_LAUNCHER)
  add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}/= -ffile-prefix-map=${CMAKE_BINARY_DIR}/=)
  # GCC 12's undefined-behaviour checker keeps its source locations' paths whatever the map says:
  # its builds get the tree's paths relative from the launcher instead.
  if(KW_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    set(CMAKE_C_COMPILER_LAUNCHER ${CMAKE_SOURCE_DIR}/scripts/relative-paths)
    set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_SOURCE_DIR}/scripts/relative-paths)
  endif()
endif()

# Compressed debug sections: a sanitizer build's test programs are mostly debug information, and
# every build of the suite has to fit on a modest disk at once.
include(CheckCXXCompilerFlag)
check_cxx_compiler_flag(-gz KW_HAVE_GZ)
if(KW_HAVE_GZ)
  add_compile_options(-gz)
  add_link_options(-gz)
endif()
# The sanitizers' per-check data are millions of pointers; packed relative relocations keep each
# test program from carrying a table of them larger than its code.
include(CheckLinkerFlag)
check_linker_flag(CXX -Wl,-z,pack-relative-relocs KW_HAVE_PACKED_RELOCS)
# The sanitizer builds link their programs (mostly test programs of a few hundred megabytes) with
# mold, as position-dependent executables: mold takes about a second where the default linker
# takes over fifteen, and a position-dependent program has no table of relative relocations to
# pack (mold cannot mark a packed table the way this C library requires). Shared libraries keep
# the default linker and packed relocations; the release presets keep position-independent
# programs. mold links in the foreground: by default a child of its own finishes the link and
# still holds the program open for writing after mold has returned, and the test discovery that
# runs the program right after the link then fails with "Text file busy". A program whose target
# sets KW_DEFAULT_LINKER keeps the default linker.
find_program(KW_MOLD mold)
set(kw_is_exe "$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>")
if((KW_SANITIZE OR KW_TSAN) AND KW_MOLD)
  set(kw_mold "$<AND:${kw_is_exe},$<NOT:$<BOOL:$<TARGET_PROPERTY:KW_DEFAULT_LINKER>>>>")
  add_link_options("$<${kw_mold}:-fuse-ld=mold;-Wl,--no-fork>" "$<${kw_is_exe}:-no-pie>")
  if(KW_HAVE_PACKED_RELOCS)
    add_link_options("$<$<NOT:${kw_is_exe}>:-Wl,-z,pack-relative-relocs>")
  endif()
elseif(KW_HAVE_PACKED_RELOCS)
  add_link_options(-Wl,-z,pack-relative-relocs)
endif()

if(KW_FUZZ)
  # The libraries are instrumented for coverage; the fuzz programs add the libFuzzer driver.
  add_compile_options(-fsanitize=fuzzer-no-link)
  # Every fuzz program and only what they link: scripts/fuzz builds this.
  add_custom_target(kw_fuzz_programs)
endif()
if(KW_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(KW_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

set(KW_ROOT ${CMAKE_SOURCE_DIR})

# Every test runs under the tests' own font configuration, so no result depends on the fonts the
# machine happens to have.
set(KW_TEST_FONTS ${KW_ROOT}/scripts/test-fonts.conf)

# kw_test_area(<area>)
# The tests the current directory registers with add_test belong to <area>: they get it as their
# CTest label (and the tests' font configuration) once the directory is read. A unit library's
# directory has its library's name as its area.
function(kw_test_area area)
  get_property(known DIRECTORY PROPERTY KW_TEST_AREA SET)
  set_property(DIRECTORY PROPERTY KW_TEST_AREA ${area})
  if(NOT known)
    cmake_language(DEFER CALL kw_label_directory_tests)
  endif()
endfunction()

function(kw_label_directory_tests)
  get_property(area DIRECTORY PROPERTY KW_TEST_AREA)
  get_property(tests DIRECTORY PROPERTY TESTS)
  if(tests)
    set_property(TEST ${tests} APPEND PROPERTY LABELS ${area})
    set_property(TEST ${tests} APPEND PROPERTY ENVIRONMENT_MODIFICATION "FONTCONFIG_FILE=set:${KW_TEST_FONTS}")
  endif()
endfunction()

# kw_discover_tests(<program> AREA <area> [PREFIX <prefix>] [PROPERTIES props...] [DISCOVERY_TIMEOUT s])
# Registers a GoogleTest program's cases with CTest as "<prefix><Suite>.<Case>" (the prefix
# "<area>." unless given), labelled with the area, under the tests' font configuration.
function(kw_discover_tests program)
  cmake_parse_arguments(ARG "" "AREA;PREFIX;DISCOVERY_TIMEOUT" "PROPERTIES" ${ARGN})
  if(NOT DEFINED ARG_PREFIX)
    set(ARG_PREFIX "${ARG_AREA}.")
  endif()
  if(NOT ARG_DISCOVERY_TIMEOUT)
    set(ARG_DISCOVERY_TIMEOUT 60)
  endif()
  gtest_discover_tests(${program}
    TEST_PREFIX "${ARG_PREFIX}"
    PROPERTIES LABELS ${ARG_AREA} ENVIRONMENT_MODIFICATION "FONTCONFIG_FILE=set:${KW_TEST_FONTS}" ${ARG_PROPERTIES}
    DISCOVERY_TIMEOUT ${ARG_DISCOVERY_TIMEOUT}
    ${ARG_UNPARSED_ARGUMENTS})
endfunction()

# kw_unit_library(<target> [DEPS libs...] [RECURSE])
# Every *.cpp in the current directory (and sub-directories with RECURSE) becomes part of a static
# library, except tests (*_test.cpp), fuzz targets (*_fuzz.cpp) and benchmarks (*_bench.cpp).
# Every *_test.cpp becomes part of one test program <target>_tests, registered with CTest under
# the area <target> (names "<target>.<Suite>.<Case>", label <target>).
function(kw_unit_library target)
  cmake_parse_arguments(ARG "RECURSE" "" "DEPS;TEST_DEPS" ${ARGN})
  if(ARG_RECURSE)
    file(GLOB_RECURSE all_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
    # A sub-directory with a CMakeLists.txt of its own builds its own targets.
    file(GLOB_RECURSE own_lists CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
    foreach(own IN LISTS own_lists)
      get_filename_component(own_dir ${own} DIRECTORY)
      list(FILTER all_sources EXCLUDE REGEX "^${own_dir}/")
    endforeach()
  else()
    file(GLOB all_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  endif()
  set(lib_sources)
  set(test_sources)
  foreach(src IN LISTS all_sources)
    if(src MATCHES "_test\\.cpp$")
      list(APPEND test_sources ${src})
    elseif(src MATCHES "_(fuzz|bench)\\.cpp$")
    else()
      list(APPEND lib_sources ${src})
    endif()
  endforeach()
  if(NOT lib_sources)
    # A directory that has only headers so far still gives a target to link against.
    set(lib_sources ${KW_ROOT}/cmake/empty.cpp)
  endif()
  add_library(${target} STATIC ${lib_sources})
  kw_test_area(${target})
  target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${KW_ROOT}>)
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  set_property(GLOBAL APPEND PROPERTY KW_UNIT_LIBS ${target})
  if(KW_BUILD_TESTS AND test_sources)
    add_executable(${target}_tests ${test_sources})
    target_link_libraries(${target}_tests PRIVATE ${target} ${ARG_TEST_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
    target_compile_definitions(${target}_tests PRIVATE KW_SOURCE_ROOT="${KW_ROOT}")
    # GCC 12 at -O2 reports byte vectors that tests grow and fill as writes out of bounds (known
    # false alarms of its inliner); the library code keeps both warnings.
    target_compile_options(${target}_tests PRIVATE
      $<$<AND:$<CXX_COMPILER_ID:GNU>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>>:-Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread>)
    kw_discover_tests(${target}_tests AREA ${target}
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
      PROPERTIES ENVIRONMENT "KW_TEST_DATA=${CMAKE_CURRENT_SOURCE_DIR}")
  endif()
  if(KW_CHECK_HEADERS)
    # Every header of the unit compiles on its own: one source a header, including nothing else.
    # A header meant to be pasted into a function body says so with "// kw:fragment".
    if(ARG_RECURSE)
      file(GLOB_RECURSE headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
      foreach(own IN LISTS own_lists)
        get_filename_component(own_dir ${own} DIRECTORY)
        list(FILTER headers EXCLUDE REGEX "^${own_dir}/")
      endforeach()
    else()
      file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    endif()
    set(alone_sources)
    foreach(header IN LISTS headers)
      file(STRINGS ${header} fragment REGEX "// kw:fragment" LIMIT_COUNT 1)
      if(fragment)
        continue()
      endif()
      file(RELATIVE_PATH rel ${KW_ROOT} ${header})
      string(MAKE_C_IDENTIFIER ${rel} id)
      set(alone ${CMAKE_CURRENT_BINARY_DIR}/header-alone/${id}.cpp)
      file(CONFIGURE OUTPUT ${alone} CONTENT "#include \"${rel}\"\n")
      list(APPEND alone_sources ${alone})
    endforeach()
    if(alone_sources)
      add_library(${target}_headers_alone OBJECT ${alone_sources})
      target_link_libraries(${target}_headers_alone PRIVATE ${target} ${ARG_TEST_DEPS} GTest::gtest GTest::gmock)
      # Whether a header compiles alone does not depend on the sanitizers or debug information,
      # which would only make these hundreds of compilations dearer.
      target_compile_options(${target}_headers_alone PRIVATE -g0 -fno-sanitize=all)
      set_target_properties(${target}_headers_alone PROPERTIES EXCLUDE_FROM_ALL OFF)
    endif()
  endif()
  if(KW_FUZZ)
    # Each *_fuzz.cpp is one libFuzzer program over this library.
    foreach(src IN LISTS all_sources)
      if(src MATCHES "_fuzz\\.cpp$")
        get_filename_component(fuzz_name ${src} NAME_WE)
        add_executable(${fuzz_name} ${src})
        target_compile_options(${fuzz_name} PRIVATE -fsanitize=fuzzer)
        target_link_options(${fuzz_name} PRIVATE -fsanitize=fuzzer)
        target_link_libraries(${fuzz_name} PRIVATE ${target})
        add_dependencies(kw_fuzz_programs ${fuzz_name})
      endif()
    endforeach()
  endif()
endfunction()

# kw_deliverable(<name> UNITS libs... [DEPS libs...] [PRIVATE_DEPS libs...])
# A deliverable is one shared library that holds whole unit libraries. DEPS are in its hosts' link
# interface, PRIVATE_DEPS only its own (it finds them at run time beside itself).
function(kw_deliverable name)
  cmake_parse_arguments(ARG "" "" "UNITS;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} SHARED ${KW_ROOT}/cmake/empty.cpp)
  # Every object of the units goes in, whether or not something inside the library refers to it;
  # the plain link afterwards brings their own dependencies.
  # The library keeps its own thread_local destructors (platform/module), or one made on a host's
  # thread would keep it loaded after its dlclose.
  set(whole $<TARGET_FILE:kw_platform_module>)
  foreach(unit IN LISTS ARG_UNITS)
    list(APPEND whole $<TARGET_FILE:${unit}>)
  endforeach()
  add_dependencies(${name} ${ARG_UNITS} kw_platform_module kw_public_headers)
  # Its hosts include the public headers as <bralvino/NAME>: in the build tree the staged copies
  # (cmake/KWPublicHeaders.cmake), once installed the include directory above bralvino/.
  target_include_directories(${name} INTERFACE $<BUILD_INTERFACE:${KW_PUBLIC_INCLUDE_DIR}>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_link_libraries(${name} PRIVATE -Wl,--whole-archive ${whole} -Wl,--no-whole-archive ${ARG_UNITS} ${ARG_PRIVATE_DEPS} PUBLIC ${ARG_DEPS})
  # Its own calls stay inside it: another library of the process that exports a function of the
  # same name (a unit both carry) never takes them over.
  target_link_options(${name} PRIVATE -Wl,-Bsymbolic-functions)
  # Installed deliverables find each other beside themselves.
  set_target_properties(${name} PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
    INSTALL_RPATH "$ORIGIN")
  install(TARGETS ${name} EXPORT BralvinoSDKTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endfunction()
