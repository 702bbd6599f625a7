# Renames every C symbol that the given static libraries define, in copies
# of them, by a prefix: the host layer's C functions (gensym, class_new,
# outlet_new, ...) carry the names of Pd's own, and Pd's names must reach
# Pd. C++ names (namespaces) stay as they are.
#   cmake -DNM=... -DOBJCOPY=... -DPREFIX=... -DOUTPUT_DIR=... -DINPUTS="a.a;b.a"
#         -DOUTPUTS="a2.a;b2.a" -P private_copy.cmake
set(names "")
foreach(input IN LISTS INPUTS)
  execute_process(COMMAND "${NM}" --defined-only --extern-only "${input}"
                  OUTPUT_VARIABLE listing RESULT_VARIABLE status ERROR_QUIET)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "nm failed on ${input}")
  endif()
  string(REGEX MATCHALL "[0-9a-f]+ [A-Za-z] [A-Za-z][A-Za-z0-9_]*\n" lines "${listing}")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[0-9a-f]+ [A-Za-z] ([A-Za-z0-9_]+)\n$" "\\1" name "${line}")
    if(NOT name MATCHES "^_Z")
      list(APPEND names "${name}")
    endif()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES names)
set(map "")
foreach(name IN LISTS names)
  string(APPEND map "${name} ${PREFIX}${name}\n")
endforeach()
file(MAKE_DIRECTORY "${OUTPUT_DIR}")
file(WRITE "${OUTPUT_DIR}/renamed.txt" "${map}")
foreach(input output IN ZIP_LISTS INPUTS OUTPUTS)
  execute_process(COMMAND "${OBJCOPY}" "--redefine-syms=${OUTPUT_DIR}/renamed.txt" "${input}"
                          "${output}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "objcopy failed on ${input}")
  endif()
endforeach()
