# Build-time step of skv_embed_resources: runs the C preprocessor over a resource script. The
# headers it includes are read for their definitions only, so a header may hold C++ as well;
# other includes stay in the text. Inputs: INPUT, OUTPUT, DEPFILE, CXX, INCLUDES
# (directories separated by |).
string(REPLACE "|" ";" includes "${INCLUDES}")
get_filename_component(rcdir ${INPUT} DIRECTORY)

file(READ ${INPUT} text)
set(header_paths)
string(REGEX MATCHALL "(^|\n)[ \t]*#[ \t]*include[ \t]*[\"<][^\">\n]+\\.h[\">]" found "${text}")
foreach(line ${found})
  string(REGEX REPLACE ".*[\"<]([^\">]+)[\">]$" "\\1" header "${line}")
  set(path)
  foreach(dir ${rcdir} ${includes})
    if(EXISTS ${dir}/${header})
      set(path ${dir}/${header})
      break()
    endif()
  endforeach()
  if(NOT path)
    message(FATAL_ERROR "${INPUT}: cannot find ${header}")
  endif()
  list(APPEND header_paths ${path})
endforeach()
string(REGEX REPLACE "(^|\n)([ \t]*#[ \t]*include[ \t]*[\"<][^\">\n]+\\.h[\">])" "\\1// \\2" text "${text}")

set(stripped ${OUTPUT}.in)
file(WRITE ${stripped} "${text}")
set(include_args)
foreach(dir ${includes})
  list(APPEND include_args -I ${dir})
endforeach()

# First the headers alone, for their definitions; the compiler's own are left out.
set(headers ${OUTPUT}.headers.h)
set(macros ${OUTPUT}.macros.h)
set(header_text "")
foreach(path ${header_paths})
  string(APPEND header_text "#include \"${path}\"\n")
endforeach()
file(WRITE ${headers} "${header_text}")
execute_process(
  COMMAND ${CXX} -E -dM -x c++ -DRC_INVOKED ${include_args} -MD -MF ${DEPFILE} -MT ${OUTPUT} -o ${macros} ${headers}
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${INPUT}: reading its headers failed")
endif()
# Kept as one text: definitions may hold semicolons, which CMake lists would split.
file(READ ${macros} definitions)
string(REGEX REPLACE "(^|\n)#define _[^\n]*" "" definitions "${definitions}")
file(WRITE ${macros} "${definitions}\n")

execute_process(
  COMMAND ${CXX} -E -P -undef -x c++ -DRC_INVOKED -imacros ${macros} ${include_args} -o ${OUTPUT} ${stripped}
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(REMOVE ${OUTPUT})
  message(FATAL_ERROR "preprocessing ${INPUT} failed")
endif()
