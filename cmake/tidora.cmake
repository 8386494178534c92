# Shared build helpers: warnings, header-only dependencies, GoogleTest, tests.

if(MSVC)
  set(TIDORA_WARNINGS /W4)
else()
  set(TIDORA_WARNINGS -Wall -Wextra -Wno-missing-field-initializers)
endif()

# Header-only dependencies from Debian, visible through a folder that holds
# only them; adding /usr/include itself would pull Linux headers into the
# Windows build.
set(TIDORA_THIRD_PARTY ${CMAKE_BINARY_DIR}/third_party/include)
file(MAKE_DIRECTORY ${TIDORA_THIRD_PARTY})
foreach(dep nlohmann stb)
  if(NOT EXISTS /usr/include/${dep})
    message(FATAL_ERROR "/usr/include/${dep} is missing: run tools/install-deps")
  endif()
  file(CREATE_LINK /usr/include/${dep} ${TIDORA_THIRD_PARTY}/${dep} SYMBOLIC)
endforeach()
add_library(tidora_third_party INTERFACE)
target_include_directories(tidora_third_party SYSTEM INTERFACE ${TIDORA_THIRD_PARTY})

# GoogleTest, compiled by this build's compiler from Debian's sources.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)

include(GoogleTest)

# A module library: tidora_module(name SOURCES ... [LIBS ...]); the module's
# public header is src/<name>/<name>.h, included as "<name>/<name>.h".
function(tidora_module name)
  cmake_parse_arguments(M "" "" "SOURCES;LIBS" ${ARGN})
  add_library(tidora_${name} STATIC ${M_SOURCES})
  target_include_directories(tidora_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_compile_options(tidora_${name} PRIVATE ${TIDORA_WARNINGS})
  target_link_libraries(tidora_${name} PUBLIC ${M_LIBS})
  if(WIN32)
    target_compile_definitions(tidora_${name} PUBLIC UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
  endif()
endfunction()

# tidora_sanitize(target): with TIDORA_SANITIZE in the native build, the
# target and everything linked with it build under the address and
# undefined-behaviour sanitizers.
option(TIDORA_SANITIZE "Build the portable modules and their tests with ASan and UBSan (native build)" OFF)
function(tidora_sanitize target)
  if(TIDORA_NATIVE AND TIDORA_SANITIZE)
    set(sanitize -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_compile_options(${target} PUBLIC ${sanitize})
    target_link_options(${target} PUBLIC ${sanitize})
  endif()
endfunction()

# A test executable: tidora_test(name SOURCES ... [LIBS ...] [LABELS ...]).
# Label "x11" runs it in the Wine prefix with the X11 driver (under Xvfb);
# every other Windows test runs headless on Wine's null display driver.
function(tidora_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_options(${name} PRIVATE ${TIDORA_WARNINGS})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
  set(properties TIMEOUT 120)
  if(T_LABELS)
    list(APPEND properties LABELS "${T_LABELS}")
  endif()
  if("x11" IN_LIST T_LABELS)
    list(APPEND properties ENVIRONMENT "TIDORA_WINE_X11=1")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    PROPERTIES ${properties})
endfunction()
