# Shared build rules: warnings, sanitizers, and the helpers every module uses.

add_library(sondrel_options INTERFACE)
target_compile_options(sondrel_options INTERFACE -Wall -Wextra -Wno-unused-parameter
  -Wshadow -Wconversion -Wsign-conversion $<$<COMPILE_LANGUAGE:CXX>:-Wold-style-cast>)
# The test and fuzz scripts build with warnings as errors, so that new code that warns stops
# the build at once; a plain build keeps going for whoever builds with another compiler.
if(SONDREL_WERROR)
  target_compile_options(sondrel_options INTERFACE -Werror)
endif()
if(SONDREL_SANITIZE)
  target_compile_options(sondrel_options INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(sondrel_options INTERFACE -fsanitize=address,undefined)
endif()
if(SONDREL_TSAN)
  if(SONDREL_SANITIZE)
    message(FATAL_ERROR "SONDREL_TSAN and SONDREL_SANITIZE exclude each other: build them apart")
  endif()
  target_compile_options(sondrel_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(sondrel_options INTERFACE -fsanitize=thread)
endif()

# A module folder joins the build once it has its CMakeLists.txt.
macro(sondrel_add_module dir)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
    add_subdirectory(${dir})
  endif()
endmacro()

# sondrel_module_headers(TARGET SCOPE [DIR]) lets the sources of TARGET (and, with PUBLIC,
# of whatever links it) include the headers of the module folder DIR, by default the
# current one, by their usual names ("voq/voq_format.h"). The include folder holds a link
# to that one folder and nothing else, so a header of a module that a target does not
# link is not found: every include between modules is declared by a link.
function(sondrel_module_headers target scope)
  if(ARGC GREATER 2)
    set(dir ${ARGV2})
  else()
    file(RELATIVE_PATH dir ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  string(REPLACE "/" "_" key ${dir})
  set(root ${CMAKE_BINARY_DIR}/module-headers/${key})
  if(NOT EXISTS ${root}/${dir})
    get_filename_component(parent ${root}/${dir} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${dir} ${root}/${dir} SYMBOLIC)
  endif()
  target_include_directories(${target} ${scope} ${root})
endfunction()

# sondrel_add_tool(NAME SOURCES... [LIBS libs...]) puts a console tool into bin/convert/.
function(sondrel_add_tool name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  sondrel_module_headers(${name} PRIVATE)
  target_link_libraries(${name} PRIVATE sondrel_options platform_os ${T_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${SONDREL_TOOL_DIR})
endfunction()

# sondrel_add_test(NAME [TSAN] SOURCES... [LIBS libs...] [ENV k=v...]) builds one GoogleTest
# executable and registers its cases with CTest. Tests find the built tools
# through SONDREL_BIN_DIR / SONDREL_TOOL_DIR and their sources through SONDREL_SOURCE_DIR.
# TSAN marks tests of code that runs on several threads: their cases get the CTest label
# "tsan", and they are the only tests a ThreadSanitizer build makes and registers
# (scripts/test.sh --tsan); the others stay targets outside "all" there.
# SERIAL runs its cases with no other test beside them: those that play in real time through a
# sound server, which a machine busy with the other tests would make drop out.
function(sondrel_add_test name)
  cmake_parse_arguments(T "TSAN;SERIAL" "" "SOURCES;LIBS;ENV" ${ARGN})
  if(NOT SONDREL_TESTS)
    return()
  endif()
  set(labels "")
  set(outside "")
  set(serial "")
  if(T_SERIAL)
    set(serial RUN_SERIAL TRUE)
  endif()
  if(T_TSAN)
    set(labels LABELS tsan)
  elseif(SONDREL_TSAN)
    set(outside EXCLUDE_FROM_ALL)
  endif()
  add_executable(${name} ${outside} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE sondrel_options GTest::gtest GTest::gtest_main ${T_LIBS})
  target_compile_definitions(${name} PRIVATE
    SONDREL_BIN_DIR="${SONDREL_BIN_DIR}"
    SONDREL_TOOL_DIR="${SONDREL_TOOL_DIR}"
    SONDREL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  # Discovery flattens list-valued properties, so extra variables reach the test
  # through env(1), which runs both the discovery and every case.
  if(T_ENV)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "env;${T_ENV}")
  endif()
  if(outside)
    return()
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    PROPERTIES ENVIRONMENT QT_QPA_PLATFORM=offscreen ${labels} ${serial})
endfunction()

# sondrel_version: the header "sondrel/version.h" with sondrel::kVersion, the project's
# version number. Link it to print the version.
configure_file(${CMAKE_CURRENT_LIST_DIR}/version.h.in ${CMAKE_BINARY_DIR}/generated/sondrel/version.h @ONLY)
add_library(sondrel_version INTERFACE)
target_include_directories(sondrel_version INTERFACE ${CMAKE_BINARY_DIR}/generated)
