# A build step: fails unless the gzip-compressed executable PAYLOAD is an
# ELF executable for FAMILY (a family of payload_families.txt), read from
# the class, byte order and machine of its header; then touches STAMP.
#
# cmake -DFAMILY=mips -DPAYLOAD=service.gz -DSTAMP=checked -P check_payload.cmake

# The family's row of the table, as the header's bytes in hexadecimal:
# class and order one byte each, the machine two in the file's byte order.
file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/payload_families.txt" rows REGEX "^[^#]")
foreach(row IN LISTS rows)
  string(REGEX MATCHALL "[^ \t]+" fields "${row}")
  list(GET fields 0 family)
  if(NOT family STREQUAL FAMILY)
    continue()
  endif()
  list(GET fields 1 bits)
  list(GET fields 2 order)
  list(GET fields 3 number)
  set(class_${family} 01)
  if(bits EQUAL 64)
    set(class_${family} 02)
  endif()
  # "0xb7" becomes "00b7": the last four digits after three zeros.
  math(EXPR hex "${number}" OUTPUT_FORMAT HEXADECIMAL)
  string(REPLACE "0x" "000" hex "${hex}")
  string(LENGTH "${hex}" length)
  math(EXPR from "${length} - 4")
  string(SUBSTRING "${hex}" ${from} 4 hex)
  string(SUBSTRING "${hex}" 0 2 high)
  string(SUBSTRING "${hex}" 2 2 low)
  if(order STREQUAL "little")
    set(order_${family} 01)
    set(machine_${family} "${low}${high}")
  else()
    set(order_${family} 02)
    set(machine_${family} "${high}${low}")
  endif()
endforeach()
if(NOT DEFINED class_${FAMILY})
  message(FATAL_ERROR "payload ${PAYLOAD}: unknown processor family '${FAMILY}'")
endif()

file(READ "${PAYLOAD}" magic LIMIT 2 HEX)
if(NOT magic STREQUAL "1f8b")
  message(FATAL_ERROR "payload for ${FAMILY}: ${PAYLOAD} is not gzip data")
endif()

# The first bytes it unpacks to; gzip ends early once head has them.
get_filename_component(dir "${STAMP}" DIRECTORY)
file(MAKE_DIRECTORY "${dir}")
execute_process(COMMAND gzip -dc "${PAYLOAD}" COMMAND head -c 20
  OUTPUT_FILE "${STAMP}.head" ERROR_QUIET)
file(READ "${STAMP}.head" head HEX)
file(REMOVE "${STAMP}.head")

set(want "7f454c46${class_${FAMILY}}${order_${FAMILY}}")
string(LENGTH "${head}" length)
set(magic "")
if(length EQUAL 40)
  string(SUBSTRING "${head}" 0 8 magic)
endif()
if(NOT magic STREQUAL "7f454c46")
  message(FATAL_ERROR "payload for ${FAMILY}: ${PAYLOAD} does not unpack to an ELF header")
endif()
string(SUBSTRING "${head}" 0 12 ident)
string(SUBSTRING "${head}" 36 4 machine)
if(NOT ident STREQUAL want OR NOT machine STREQUAL machine_${FAMILY})
  message(FATAL_ERROR "payload for ${FAMILY}: ${PAYLOAD} is an executable for another processor "
                      "(ELF ident ${ident}, machine ${machine}; ${FAMILY} is ${want}…, ${machine_${FAMILY}})")
endif()
file(TOUCH "${STAMP}")
