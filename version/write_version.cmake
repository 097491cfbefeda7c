# Writes OUT from IN with the project's version and the commit of the source
# tree, rewriting OUT only when the text changes, so that a build after a new
# commit relinks the programs and nothing else.
execute_process(COMMAND git -C "${SOURCE_DIR}" rev-parse --short=7 HEAD
  OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE rc)
if(rc EQUAL 0 AND commit)
  execute_process(COMMAND git -C "${SOURCE_DIR}" status --porcelain --untracked-files=no
    OUTPUT_VARIABLE dirty OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(dirty)
    set(commit "${commit}, modified")
  endif()
  set(ORV_VERSION_TEXT "${VERSION} (${commit})")
else()
  set(ORV_VERSION_TEXT "${VERSION}")
endif()
configure_file("${IN}" "${OUT}.new" @ONLY)
file(COPY_FILE "${OUT}.new" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.new")
