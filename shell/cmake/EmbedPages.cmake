# tervalo_embed_pages(<target> <folder> [PREFIX <resource path>] [EXCLUDE <subfolder>] [NAME <name>])
# Compiles every file under <folder> into a GResource linked into <target>, registered at start-up
# under PREFIX (default /tervalo/pages), leaving out the subfolder EXCLUDE. The shell serves exactly
# the files under /tervalo/pages and nothing else. NAME (default <target>_pages) names the generated
# files and the C function <name>_get_resource() that returns the resource.
function(tervalo_embed_pages target folder)
  cmake_parse_arguments(E "" "PREFIX;EXCLUDE;NAME" "" ${ARGN})
  if(NOT E_PREFIX)
    set(E_PREFIX /tervalo/pages)
  endif()
  if(NOT E_NAME)
    set(E_NAME ${target}_pages)
  endif()
  get_filename_component(folder ${folder} ABSOLUTE)
  find_program(GLIB_COMPILE_RESOURCES glib-compile-resources REQUIRED)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS LIST_DIRECTORIES false ${folder}/*)
  if(E_EXCLUDE)
    list(FILTER files EXCLUDE REGEX "^${folder}/${E_EXCLUDE}/")
  endif()
  set(entries "")
  foreach(f ${files})
    file(RELATIVE_PATH rel ${folder} ${f})
    string(APPEND entries "    <file>${rel}</file>\n")
  endforeach()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${E_NAME})
  file(CONFIGURE OUTPUT ${out}.gresource.xml CONTENT
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gresources>\n  <gresource prefix=\"${E_PREFIX}\">\n${entries}  </gresource>\n</gresources>\n")
  string(MAKE_C_IDENTIFIER ${E_NAME} c_name)
  add_custom_command(OUTPUT ${out}.c
    COMMAND ${GLIB_COMPILE_RESOURCES} --sourcedir=${folder} --generate-source --c-name=${c_name}
            --target=${out}.c ${out}.gresource.xml
    DEPENDS ${out}.gresource.xml ${files}
    VERBATIM)
  # Generated C that trips -Wpedantic (overlong string literal).
  set_source_files_properties(${out}.c PROPERTIES COMPILE_OPTIONS "-w")
  target_sources(${target} PRIVATE ${out}.c)
endfunction()
