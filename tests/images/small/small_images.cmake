# Small images for the real-time tests, and orv-small: the program with
# those images embedded in place of the shipped ones. A real-time row whose
# behaviour lies around its XOFFs and stalls downloads these in seconds;
# the shipped images keep real-time runs of their own (the good downloads of
# tests/host/two_process_test.cpp). Made at configure time, so that the
# chunk table can be cut from their sizes.
set(ORV_SMALL_IMAGE_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/make_small_images.py)
set(ORV_SMALL_IMAGE_DIR ${CMAKE_BINARY_DIR}/tests/small_images)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${ORV_SMALL_IMAGE_SCRIPT} ${CMAKE_SOURCE_DIR}/images/make_images.py)
execute_process(COMMAND ${ORV_EMBED_PYTHON} ${ORV_SMALL_IMAGE_SCRIPT} ${ORV_SMALL_IMAGE_DIR}
  RESULT_VARIABLE made)
if(NOT made EQUAL 0)
  message(FATAL_ERROR "make_small_images.py could not write ${ORV_SMALL_IMAGE_DIR}")
endif()
set(ORV_SMALL_LOADER ${ORV_SMALL_IMAGE_DIR}/loader.bin)
set(ORV_SMALL_CODE ${ORV_SMALL_IMAGE_DIR}/modem_code.bin)
# Three chunks, as the shipped code has several: the program crosses from
# one to the next in mid-stream.
file(SIZE ${ORV_SMALL_CODE} code_size)
math(EXPR last_chunk "${code_size} - 16005")
orv_add_image_store(orv_images_small ${ORV_SMALL_LOADER} ${ORV_SMALL_CODE} CHUNKS 8000 8005 ${last_chunk})

add_executable(orv-small ${CMAKE_SOURCE_DIR}/host/main.cpp)
target_link_libraries(orv-small PRIVATE orv_host orv_images_small)
target_compile_options(orv-small PRIVATE ${ORV_WARNINGS})
set_target_properties(orv-small PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
