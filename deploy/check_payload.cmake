# A build step: fails unless the gzip-compressed executable PAYLOAD is an
# ELF executable for FAMILY (mipsel, mips or aarch64), read from the class,
# byte order and machine of its header; then touches STAMP.
#
# cmake -DFAMILY=mips -DPAYLOAD=service.gz -DSTAMP=checked -P check_payload.cmake
set(class_mipsel 01)
set(order_mipsel 01)
set(machine_mipsel 0800)
set(class_mips 01)
set(order_mips 02)
set(machine_mips 0008)
set(class_aarch64 02)
set(order_aarch64 01)
set(machine_aarch64 b700)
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
