# embed_text(OUT <file.cpp> NAMESPACE <ns> [LIST <list>] FILES <name>=<path> ...)
# Writes a C++ source that defines `extern const std::string_view <name>` for each file, so
# texts such as page scripts live in the tree as ordinary files and in the binary as data.
# With LIST, `extern const std::span<const std::string_view> <list>` holds them all, in order.
function(embed_text)
  cmake_parse_arguments(ARG "" "OUT;NAMESPACE;LIST" "FILES" ${ARGN})
  set(inputs)
  set(pairs)
  foreach(entry IN LISTS ARG_FILES)
    string(REPLACE "=" ";" parts "${entry}")
    list(GET parts 0 name)
    list(GET parts 1 path)
    get_filename_component(path "${path}" ABSOLUTE)
    list(APPEND inputs "${path}")
    list(APPEND pairs "${name}=${path}")
  endforeach()
  add_custom_command(
    OUTPUT "${ARG_OUT}"
    COMMAND ${CMAKE_COMMAND} "-DOUT=${ARG_OUT}" "-DNAMESPACE=${ARG_NAMESPACE}" "-DPAIRS=${pairs}" "-DLIST=${ARG_LIST}"
            -P "${PROJECT_SOURCE_DIR}/cmake/EmbedScript.cmake"
    DEPENDS ${inputs} "${PROJECT_SOURCE_DIR}/cmake/EmbedScript.cmake"
    VERBATIM)
endfunction()
