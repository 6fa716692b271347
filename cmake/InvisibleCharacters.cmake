# cmake -DUNICODE_DATA=DIR -DOUTPUT=FILE -P InvisibleCharacters.cmake
#
# Writes the characters that a name must not show raw, as sorted ranges, from
# the Unicode Character Database in DIR (Debian's unicode-data): every
# Default_Ignorable_Code_Point, and every character of the general categories
# Cc (controls), Cf (format), Zl and Zp (line and paragraph separators). A
# script, so that the host's cmake runs it in a cross build too.

foreach(file DerivedCoreProperties.txt UnicodeData.txt)
  if(NOT EXISTS "${UNICODE_DATA}/${file}")
    message(FATAL_ERROR "${UNICODE_DATA}/${file} is missing (Debian: apt install unicode-data)")
  endif()
endforeach()

set(ranges "")
# Decimal "first:last", which a natural sort orders by the first.
macro(add_range first last)
  math(EXPR from "0x${first}")
  math(EXPR to "0x${last}")
  list(APPEND ranges "${from}:${to}")
endmacro()

file(STRINGS "${UNICODE_DATA}/DerivedCoreProperties.txt" lines
  REGEX "^[0-9A-F]+(\\.\\.[0-9A-F]+)? *; *Default_Ignorable_Code_Point *(#|$)")
foreach(line IN LISTS lines)
  string(REGEX MATCH "^([0-9A-F]+)(\\.\\.([0-9A-F]+))?" _ "${line}")
  if(CMAKE_MATCH_3)
    add_range(${CMAKE_MATCH_1} ${CMAKE_MATCH_3})
  else()
    add_range(${CMAKE_MATCH_1} ${CMAKE_MATCH_1})
  endif()
endforeach()

# UnicodeData.txt gives a block of like characters as a "<…, First>" line
# and a "<…, Last>" line.
file(STRINGS "${UNICODE_DATA}/UnicodeData.txt" lines REGEX "^[0-9A-F]+;[^;]*;(Cc|Cf|Zl|Zp);")
set(block_first "")
foreach(line IN LISTS lines)
  string(REGEX MATCH "^([0-9A-F]+);([^;]*);" _ "${line}")
  set(code ${CMAKE_MATCH_1})
  if(CMAKE_MATCH_2 MATCHES ", First>$")
    set(block_first ${code})
  elseif(CMAKE_MATCH_2 MATCHES ", Last>$" AND block_first)
    add_range(${block_first} ${code})
    set(block_first "")
  else()
    add_range(${code} ${code})
  endif()
endforeach()

list(LENGTH ranges count)
if(count LESS 100)
  message(FATAL_ERROR "${UNICODE_DATA}: only ${count} invisible characters found; not the Unicode data")
endif()

# Sorted and merged, so that a binary search finds a character.
list(SORT ranges COMPARE NATURAL)
set(merged "")
set(open_from -1)
set(open_to -2)
foreach(range IN LISTS ranges)
  string(REPLACE ":" ";" pair "${range}")
  list(GET pair 0 from)
  list(GET pair 1 to)
  math(EXPR next "${open_to} + 1")
  if(from LESS_EQUAL next)
    if(to GREATER open_to)
      set(open_to ${to})
    endif()
  else()
    if(open_from GREATER_EQUAL 0)
      list(APPEND merged "${open_from}:${open_to}")
    endif()
    set(open_from ${from})
    set(open_to ${to})
  endif()
endforeach()
list(APPEND merged "${open_from}:${open_to}")

macro(hex out value)
  math(EXPR ${out} "${value}" OUTPUT_FORMAT HEXADECIMAL)
  string(SUBSTRING "${${out}}" 2 -1 ${out})
  string(TOUPPER "${${out}}" ${out})
  set(${out} "0x${${out}}")
endmacro()

file(STRINGS "${UNICODE_DATA}/DerivedCoreProperties.txt" version LIMIT_COUNT 1)
string(REGEX REPLACE "^# *" "" version "${version}")
set(text "// Made by cmake/InvisibleCharacters.cmake from ${version} and UnicodeData.txt.\n")
string(APPEND text "#pragma once\n\nnamespace Text::Ucd {\n\n")
string(APPEND text "struct Range {\n  char32_t first, last;\n};\n\n")
string(APPEND text "// Default_Ignorable_Code_Point, Cc, Cf, Zl and Zp, in order.\n")
string(APPEND text "inline constexpr Range Invisible[] = {\n")
foreach(range IN LISTS merged)
  string(REPLACE ":" ";" pair "${range}")
  list(GET pair 0 from)
  list(GET pair 1 to)
  hex(from_hex ${from})
  hex(to_hex ${to})
  string(APPEND text "    {${from_hex}, ${to_hex}},\n")
endforeach()
string(APPEND text "};\n\n}  // namespace Text::Ucd\n")

# Written only when it changes, so that nothing is rebuilt for nothing.
file(WRITE "${OUTPUT}.new" "${text}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
