# Turns the six register tables into const arrays of LANE_REG_ROW.
#   cmake -DTABLE_DIR=<dir> -DOUT=<file> -P make_tables.cmake
set(tables
  kLaneSetA012 set_a_cfg012.tbl
  kLaneSetA3 set_a_cfg3.tbl
  kLaneSetA4 set_a_cfg4.tbl
  kLaneSetB012 set_b_cfg012.tbl
  kLaneSetB3 set_b_cfg3.tbl
  kLaneSetB4 set_b_cfg4.tbl)
set(text "// Generated from ${TABLE_DIR} by make_tables.cmake; edit the .tbl files.\n")
list(LENGTH tables n)
math(EXPR last "${n} - 1")
foreach(i RANGE 0 ${last} 2)
  math(EXPR j "${i} + 1")
  list(GET tables ${i} name)
  list(GET tables ${j} file)
  file(STRINGS "${TABLE_DIR}/${file}" lines)
  string(APPEND text "constexpr LANE_REG_ROW ${name}[] = {\n")
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    string(STRIP "${line}" line)
    if(line STREQUAL "" OR line MATCHES "^#")
      continue()
    endif()
    if(NOT line MATCHES "^([0-9A-Fa-f]+)[ \t]+([0-9A-Fa-f]+)[ \t]+([0-9A-Fa-f]+)[ \t]+([0-9A-Fa-f]+)$")
      message(FATAL_ERROR "${file}:${number}: not a row: ${line}")
    endif()
    foreach(k 1 2 3 4)
      string(LENGTH "${CMAKE_MATCH_${k}}" len)
      if((k LESS 3 AND len GREATER 4) OR len GREATER 8)
        message(FATAL_ERROR "${file}:${number}: field ${k} too wide: ${line}")
      endif()
    endforeach()
    string(APPEND text "    {0x${CMAKE_MATCH_1}, 0x${CMAKE_MATCH_2}, 0x${CMAKE_MATCH_3}u, 0x${CMAKE_MATCH_4}u},\n")
  endforeach()
  string(APPEND text "};\n")
endforeach()
file(WRITE "${OUT}.tmp" "${text}")
file(RENAME "${OUT}.tmp" "${OUT}")
