# Writes a C++ source that holds every file of a page folder, compressed with
# Brotli at quality 11, as an EmbeddedAssetTable, plus the SHA-256 hash of each
# script module in the 'sha256-<base64>' form.
#   cmake -DPAGE_DIR=<folder> -DOUTPUT=<file.cpp> -DBROTLI=<brotli tool>
#         -DFUNCTION=<qualified function name> -DHEADER=<include> -P embed_assets.cmake
cmake_minimum_required(VERSION 3.25)

foreach(var PAGE_DIR OUTPUT BROTLI FUNCTION HEADER)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "embed_assets.cmake: ${var} is not set")
  endif()
endforeach()

set(BASE64_ALPHABET "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")

# Standard base64 (with padding) of the bytes that `hex` spells.
function(hex_to_base64 hex out)
  string(LENGTH "${hex}" hex_len)
  set(result "")
  set(pos 0)
  while(pos LESS hex_len)
    math(EXPR left "${hex_len} - ${pos}")
    if(left GREATER_EQUAL 6)
      set(count 3)
    else()
      math(EXPR count "${left} / 2")
    endif()
    math(EXPR take "${count} * 2")
    string(SUBSTRING "${hex}" ${pos} ${take} group)
    # Pad the group to three bytes; the padding bytes become "=" below.
    if(count EQUAL 1)
      string(APPEND group "0000")
    elseif(count EQUAL 2)
      string(APPEND group "00")
    endif()
    math(EXPR value "0x${group}")
    foreach(shift 18 12 6 0)
      math(EXPR index "(${value} >> ${shift}) & 63")
      string(SUBSTRING "${BASE64_ALPHABET}" ${index} 1 char)
      string(APPEND result "${char}")
    endforeach()
    if(count EQUAL 1)
      string(REGEX REPLACE "..$" "==" result "${result}")
    elseif(count EQUAL 2)
      string(REGEX REPLACE ".$" "=" result "${result}")
    endif()
    math(EXPR pos "${pos} + 6")
  endwhile()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# A C++ string literal for any bytes: letters, digits and a few safe marks as
# they are, every other byte as a three-digit octal escape.
function(cxx_literal text out)
  string(HEX "${text}" hex)
  string(LENGTH "${hex}" hex_len)
  set(result "\"")
  set(pos 0)
  while(pos LESS hex_len)
    string(SUBSTRING "${hex}" ${pos} 2 pair)
    math(EXPR byte "0x${pair}")
    if((byte GREATER_EQUAL 48 AND byte LESS_EQUAL 57) OR (byte GREATER_EQUAL 65 AND byte LESS_EQUAL 90)
       OR (byte GREATER_EQUAL 97 AND byte LESS_EQUAL 122) OR byte EQUAL 45 OR byte EQUAL 46 OR byte EQUAL 47
       OR byte EQUAL 95)
      string(ASCII ${byte} char)
      string(APPEND result "${char}")
    else()
      math(EXPR d1 "${byte} >> 6")
      math(EXPR d2 "(${byte} >> 3) & 7")
      math(EXPR d3 "${byte} & 7")
      string(APPEND result "\\${d1}${d2}${d3}")
    endif()
    math(EXPR pos "${pos} + 2")
  endwhile()
  set(${out} "${result}\"" PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${PAGE_DIR}" "${PAGE_DIR}/*")
list(SORT files)
if(NOT files)
  message(FATAL_ERROR "embed_assets.cmake: ${PAGE_DIR} holds no files")
endif()

get_filename_component(work "${OUTPUT}" DIRECTORY)
set(work "${work}/embed_work")
file(REMOVE_RECURSE "${work}")
file(MAKE_DIRECTORY "${work}")

set(arrays "")
set(entries "")
set(hashes "")
set(index 0)
foreach(rel IN LISTS files)
  set(source "${PAGE_DIR}/${rel}")
  set(packed "${work}/${index}.br")
  execute_process(COMMAND "${BROTLI}" --quality=11 --force --output=${packed} -- "${source}"
                  RESULT_VARIABLE status ERROR_VARIABLE error)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "brotli failed on ${source}: ${error}")
  endif()
  file(READ "${packed}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x..,){24})" "\\1\n    " bytes "${bytes}")
  cxx_literal("/${rel}" key)
  string(APPEND arrays "// ${key}\nconstexpr std::uint8_t FILE_${index}[] = {\n    ${bytes}};\n")
  string(APPEND entries "    {${key}, FILE_${index}},\n")
  if(rel MATCHES "\\.(js|mjs)$")
    file(SHA256 "${source}" digest)
    hex_to_base64("${digest}" digest64)
    string(APPEND hashes "    \"'sha256-${digest64}'\",\n")
  endif()
  math(EXPR index "${index} + 1")
endforeach()
file(REMOVE_RECURSE "${work}")

if(hashes)
  set(hash_array "constexpr std::string_view SCRIPT_HASHES[] = {\n${hashes}};\n")
  set(hash_span "SCRIPT_HASHES")
else()
  set(hash_array "")
  set(hash_span "std::span<const std::string_view>{}")
endif()

string(REGEX REPLACE "::[^:]+$" "" namespace "${FUNCTION}")
string(REGEX REPLACE "^.*::" "" function "${FUNCTION}")
file(WRITE "${OUTPUT}.tmp" "// Generated at build time from the page folder; not to be edited.
#include \"${HEADER}\"

#include <cstdint>
#include <span>
#include <string_view>

namespace
{
${arrays}
constexpr tidora::shell::EmbeddedAsset FILES[] = {
${entries}};
${hash_array}} // namespace

namespace ${namespace}
{
tidora::shell::EmbeddedAssetTable ${function}()
{
    return tidora::shell::EmbeddedAssetTable(FILES, ${hash_span});
}
} // namespace ${namespace}
")
# Unchanged output keeps its time stamp, so nothing recompiles for nothing.
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
