# orv_embed_images(<out.cpp> <loader file> <modem code file>
#                  [CHUNKS <length>...] [DAMAGE_MODEM <offset>]
#                  [DAMAGE_LOADER <offset>])
#
# The one recipe that embeds the two image files, for both platforms: a
# generated source that defines the image area and image_store
# (base/image_area.h) and expected_image_crc (protocol/images.h). CHUNKS gives
# the modem code's chunk lengths (default: pieces of 65,520 bytes).
# DAMAGE_MODEM and DAMAGE_LOADER change one byte of the embedded copy after
# the expected CRC was worked out (a negative offset counts from the end),
# for programs whose embedded image is damaged. Relative paths are taken
# from the calling folder. The image area of the generated source is
# preceded by ORV_IMAGE_PLACEMENT(image_area), empty unless the build
# defines it (for instance to give the area a section of its own).
#
# orv_add_image_store(<target> <loader file> <modem code file> [options as above])
#
# An object library holding such a source, for the simulated PC, whose
# image_byte (platform/sim/image_memory.cpp) reads the area in host memory.
# Every program that links the simulated PC links one.

# Kept in the cache so that callers in any folder see them.
find_package(Python3 COMPONENTS Interpreter REQUIRED)
set(ORV_EMBED_PYTHON ${Python3_EXECUTABLE} CACHE INTERNAL "")
set(ORV_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_images.py CACHE INTERNAL "")

function(orv_embed_images out loader modem_code)
  cmake_parse_arguments(PARSE_ARGV 3 ARG "" "DAMAGE_MODEM;DAMAGE_LOADER" "CHUNKS")
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "orv_embed_images(${out}): unknown ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  get_filename_component(loader ${loader} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  get_filename_component(modem_code ${modem_code} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  get_filename_component(out_dir ${out} DIRECTORY)
  get_filename_component(out_name ${out} NAME)
  set(extra)
  if(ARG_CHUNKS)
    string(REPLACE ";" "," chunks "${ARG_CHUNKS}")
    list(APPEND extra --chunks=${chunks})
  endif()
  if(DEFINED ARG_DAMAGE_MODEM)
    list(APPEND extra --damage-modem=${ARG_DAMAGE_MODEM})
  endif()
  if(DEFINED ARG_DAMAGE_LOADER)
    list(APPEND extra --damage-loader=${ARG_DAMAGE_LOADER})
  endif()
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
    COMMAND ${ORV_EMBED_PYTHON} ${ORV_EMBED_SCRIPT}
            --loader ${loader} --modem-code ${modem_code} --out ${out} ${extra}
    DEPENDS ${ORV_EMBED_SCRIPT} ${loader} ${modem_code}
    COMMENT "Embedding the images into ${out_name}"
    VERBATIM)
endfunction()

function(orv_add_image_store target loader modem_code)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_store.cpp)
  orv_embed_images(${out} ${loader} ${modem_code} ${ARGN})
  # An object library: its objects define the image area that the
  # simulated PC's image_byte reads, so it links wherever it stands on the
  # link line.
  add_library(${target} OBJECT ${out})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_options(${target} PRIVATE ${ORV_WARNINGS})
endfunction()
