# Which page folder the product embeds (manifest/page_folder.cmake), one case a
# run: without CASE the script runs each case in a cmake of its own, since a
# refused build ends the run that meets it.
#   cmake -DSOURCE_DIR=<source tree> -DWORK=<scratch folder> -P page_folder_test.cmake
cmake_minimum_required(VERSION 3.25)
include(${SOURCE_DIR}/manifest/page_folder.cmake)

set(built ${WORK}/built)
set(placeholder ${WORK}/placeholder)

if(DEFINED CASE)
  if(CASE MATCHES "^built")
    set(files ${built}/index.html ${built}/assets/index.js)
  else()
    set(files "")
  endif()
  if(CASE MATCHES "placeholder$")
    set(asked ON)
  else()
    set(asked OFF)
  endif()
  tidora_page_folder(${built} "${files}" ${asked} ${placeholder} dir chosen)
  message(STATUS "dir=${dir}")
  message(STATUS "files=${chosen}")
  return()
endif()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
# case; what the run must print (a regular expression); whether it must fail.
set(cases
  "built|dir=${built}\n-- files=${built}/index.html.${built}/assets/index.js|0"
  "built, placeholder|dir=${built}\n-- files=${built}/index.html.${built}/assets/index.js|0"
  "empty|holds no files: build the page first.*-DTIDORA_PLACEHOLDER_PAGE=ON|1"
  "empty, placeholder|dir=${placeholder}\n-- files=${placeholder}/index.html|0")
set(failures 0)
foreach(entry IN LISTS cases)
  string(REPLACE "|" ";" entry "${entry}")
  list(GET entry 0 name)
  list(GET entry 1 expected)
  list(GET entry 2 must_fail)
  string(REPLACE ", " "_" case "${name}")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${SOURCE_DIR} -DWORK=${WORK} -DCASE=${case} -P ${CMAKE_CURRENT_LIST_FILE}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(output "${out}${err}")
  # Messages are wrapped at 80 columns.
  string(REGEX REPLACE "\n  " " " output "${output}")
  if(status EQUAL 0)
    set(failed 0)
  else()
    set(failed 1)
  endif()
  if(NOT failed EQUAL must_fail OR NOT output MATCHES "${expected}")
    message(SEND_ERROR "case '${name}': status ${status}, wanted to fail: ${must_fail}, output:\n${output}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
if(NOT EXISTS ${placeholder}/index.html)
  message(SEND_ERROR "no placeholder page written")
else()
  file(READ ${placeholder}/index.html page)
  if(NOT page MATCHES "^<!doctype html>\n<html lang=\"zh-CN\">")
    message(SEND_ERROR "placeholder page: ${page}")
  endif()
endif()
file(REMOVE_RECURSE ${WORK})
