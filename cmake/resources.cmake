# Resource scripts: preprocessed, compiled with llvm-rc into a .res, embedded in a target.
#
#   skv_embed_resources(<target> <script.rc>)
#
# The script may #include the project's own headers (.h): as the resource compiler has always
# done, only their preprocessor definitions count, and the C++ around them is ignored (llvm-rc's
# own preprocessing would hand it all to the compiler, so the step preprocesses first). An icon
# "NAME.ico" that the script names and that is not beside it is made at build time by
# skv_icon_tool from the pixel description "NAME.icon" beside the script (format: see
# tools/icon_tool.cpp). Changing the script, a header it includes or a description rebuilds the
# .res. One script per target: the reader finds it under the symbol skv_embedded_resources.
find_program(SKV_LLVM_RC NAMES llvm-rc llvm-rc-14 llvm-rc-15 llvm-rc-16 REQUIRED)

set(SKV_RC_PREPROCESS_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/rc_preprocess.cmake)
set(SKV_RC_INCLUDE_DIRS ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/platform/include)

# A host tool, built before any script that needs it.
add_executable(skv_icon_tool ${CMAKE_SOURCE_DIR}/tools/icon_tool.cpp)
target_link_libraries(skv_icon_tool PRIVATE PkgConfig::PNG)

function(skv_embed_resources target rcfile)
  get_filename_component(rcfile ${rcfile} ABSOLUTE)
  get_filename_component(rcdir ${rcfile} DIRECTORY)
  get_filename_component(rcname ${rcfile} NAME_WE)
  set(outdir ${CMAKE_CURRENT_BINARY_DIR}/${target}.resources)
  file(MAKE_DIRECTORY ${outdir})

  # Icons to make are found in the script itself, so a new one needs the configure step again.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${rcfile})
  file(READ ${rcfile} script)
  string(REGEX MATCHALL "\"[^\"\n]+\\.ico\"" icon_refs "${script}")
  set(icons)
  foreach(ref ${icon_refs})
    string(REPLACE "\"" "" ico ${ref})
    if(EXISTS ${rcdir}/${ico})
      list(APPEND icons ${rcdir}/${ico})
      continue()
    endif()
    string(REGEX REPLACE "\\.ico$" ".icon" description ${ico})
    if(NOT EXISTS ${rcdir}/${description})
      message(FATAL_ERROR "${rcfile} names ${ico}, but neither it nor ${description} is beside the script")
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${rcdir}/${description})
    if(NOT ${outdir}/${ico} IN_LIST icons)
      get_filename_component(icodir ${outdir}/${ico} DIRECTORY)
      add_custom_command(OUTPUT ${outdir}/${ico}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${icodir}
        COMMAND skv_icon_tool ${rcdir}/${description} ${outdir}/${ico}
        DEPENDS skv_icon_tool ${rcdir}/${description}
        COMMENT "Making icon ${ico}"
        VERBATIM)
      list(APPEND icons ${outdir}/${ico})
    endif()
  endforeach()

  set(includes ${rcdir} ${SKV_RC_INCLUDE_DIRS})
  string(REPLACE ";" "|" includes_arg "${includes}")
  add_custom_command(OUTPUT ${outdir}/${rcname}.rc
    COMMAND ${CMAKE_COMMAND} -DINPUT=${rcfile} -DOUTPUT=${outdir}/${rcname}.rc
            -DDEPFILE=${outdir}/${rcname}.rc.d -DCXX=${CMAKE_CXX_COMPILER} -DINCLUDES=${includes_arg}
            -P ${SKV_RC_PREPROCESS_SCRIPT}
    DEPENDS ${rcfile} ${SKV_RC_PREPROCESS_SCRIPT}
    DEPFILE ${outdir}/${rcname}.rc.d
    COMMENT "Preprocessing ${rcname}.rc"
    VERBATIM)

  # llvm-rc takes any argument that starts with "/" for an option ("/check/..." is its /C), so it
  # runs in the output directory and is handed relative paths only.
  file(RELATIVE_PATH rcdir_rel ${outdir} ${rcdir})
  add_custom_command(OUTPUT ${outdir}/${rcname}.res
    COMMAND ${SKV_LLVM_RC} -no-preprocess -C 65001 -L 0x409 -I ./${rcdir_rel} -I .
            -FO ${rcname}.res ${rcname}.rc
    WORKING_DIRECTORY ${outdir}
    DEPENDS ${outdir}/${rcname}.rc ${icons}
    COMMENT "Compiling resources ${rcname}.res"
    VERBATIM)

  set(embed ${outdir}/${rcname}_embed.S)
  file(WRITE ${embed}.in
    "// Generated: the compiled resources, for the platform's reader.\n"
    "    .section .rodata.skv_resources,\"a\"\n"
    "    .balign 16\n"
    "    .globl skv_embedded_resources\n"
    "    .type skv_embedded_resources, @object\n"
    "skv_embedded_resources:\n"
    "    .incbin \"${outdir}/${rcname}.res\"\n"
    "    .globl skv_embedded_resources_end\n"
    "skv_embedded_resources_end:\n"
    "    .size skv_embedded_resources, skv_embedded_resources_end - skv_embedded_resources\n"
    "    .section .note.GNU-stack,\"\",@progbits\n")
  configure_file(${embed}.in ${embed} COPYONLY)
  # A target of their own keeps the resource steps from waiting for the target's libraries.
  add_custom_target(${target}_resources DEPENDS ${outdir}/${rcname}.res)
  add_dependencies(${target} ${target}_resources)
  set_source_files_properties(${embed} PROPERTIES OBJECT_DEPENDS ${outdir}/${rcname}.res)
  target_sources(${target} PRIVATE ${embed})
endfunction()
