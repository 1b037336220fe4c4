# kx_test_hooks(SOURCES...)
# In a test build, compiles with KX_TEST_BUILD those of the program's sources that hold
# test hooks: the ones that name it (read when the build is configured, which the build
# scripts do at every build). Every other source of the program compiles alike in the
# program's tree and the test tree, so the compiler cache serves the second; the hook
# sources compile alone in every tree, outside the units of kx_program_unity. A hook
# section in a header only declares (the functions of a namespace test, a class's
# accessor): it never changes a class's layout.
function(kx_test_hooks)
  foreach(src ${ARGN})
    file(STRINGS ${src} named REGEX "KX_TEST_BUILD" LIMIT_COUNT 1)
    if(named)
      set_property(SOURCE ${src} PROPERTY SKIP_UNITY_BUILD_INCLUSION ON)
      if(KX_TEST_BUILD)
        set_property(SOURCE ${src} APPEND PROPERTY COMPILE_DEFINITIONS KX_TEST_BUILD=1)
      endif()
    endif()
  endforeach()
endfunction()

# kx_program_unity(TARGET)
# Compiles a library of the program a few sources to one unit: most of a source's compile
# is reading the headers it shares with its neighbours (the toolkit's above all), and
# the inline code they make. The sources that name test hooks compile alone in every
# tree (kx_test_hooks), so the units are the same in the program's tree and the test tree
# and the compiler cache still makes them once for both. A unit holds several sources'
# anonymous namespaces, so each keeps names of its own; GCC's warning about a class of the
# source using an anonymous type is for headers, and every source is one in a unit.
function(kx_program_unity name)
  if(KX_UNITY)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    target_compile_options(${name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
endfunction()

# kx_folder_library(NAME DIR [LINKS ...] [EXCLUDE regex])
# Builds every .cpp below DIR into one static library.
function(kx_folder_library name dir)
  cmake_parse_arguments(A "" "EXCLUDE" "LINKS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
  if(A_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "${A_EXCLUDE}")
  endif()
  kx_test_hooks(${srcs})
  if(srcs)
    add_library(${name} STATIC ${srcs})
    kx_program_unity(${name})
    target_link_libraries(${name} PUBLIC ${A_LINKS})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${A_LINKS})
  endif()
endfunction()

# kx_test_group(NAME LABEL FILES... LINKS ...)
# One gtest executable per folder and label; every test case becomes a CTest test.
function(kx_test_group name label)
  cmake_parse_arguments(A "" "MAIN;TIMEOUT" "FILES;LINKS" ${ARGN})
  if(NOT A_FILES)
    return()
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  add_executable(${name} ${A_FILES})
  # A test's own code runs once per case: unoptimised it compiles in about two thirds of
  # the time, while the code under test, in the libraries, keeps the build's optimisation.
  # This comes after the type's flags, so it holds in every tree (the sanitizer trees' -O1
  # too). Its debug information, a third of its compile, is left out where the type
  # would add it for the program's sake (RelWithDebInfo, the test tree's type).
  target_compile_options(${name} PRIVATE -O0 $<$<CONFIG:RelWithDebInfo>:-g0>)
  # Most of a test file's compile is reading the headers it shares with its neighbours
  # (the test framework, the toolkit, the program's): a few files to one unit read them
  # once, a fourth of the time of the files one by one. A test file's own names are kept
  # apart from its neighbours' (a fixture or helper in a namespace named after the file).
  if(KX_TEST_UNITY)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  endif()
  if(A_MAIN)
    target_link_libraries(${name} PRIVATE ${A_MAIN} GTest::gtest GTest::gmock Threads::Threads ${A_LINKS})
  else()
    target_link_libraries(${name} PRIVATE GTest::gtest_main GTest::gmock Threads::Threads ${A_LINKS})
  endif()
  target_compile_definitions(${name} PRIVATE
    KX_SOURCE_DIR="${CMAKE_SOURCE_DIR}" KX_BINARY_DIR="${CMAKE_BINARY_DIR}"
    $<$<BOOL:${KX_SANITIZE}>:KX_SANITIZER_TREE=1>)
  # Each GUI test process starts an X server of its own (tests/support/gui/GuiTestMain.cpp):
  # one start of Xvfb, which takes a second or two of a core, per test.
  # A suite named "...AtScale" works at a user's scale (a gigabyte, 100,000 files): it
  # runs alone, so that its load and the tests beside it do not add up on a small machine.
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    TEST_FILTER "-*AtScale.*"
    PROPERTIES LABELS ${label} TIMEOUT ${A_TIMEOUT})
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    TEST_FILTER "*AtScale.*"
    PROPERTIES LABELS ${label} TIMEOUT 900 RUN_SERIAL TRUE)
endfunction()
