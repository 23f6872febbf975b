# Compiles a resource script with llvm-rc and embeds the .res in a target.
find_program(SKV_LLVM_RC NAMES llvm-rc llvm-rc-14 llvm-rc-15 llvm-rc-16 REQUIRED)

function(skv_embed_resources target rcfile)
  # Filled in with the resource reader.
endfunction()
