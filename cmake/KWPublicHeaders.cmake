# The public headers: the list in cmake/deliverables/public-headers.txt, staged as they are
# installed (bralvino/NAME, their includes of each other written as <bralvino/NAME>) into the build
# tree, where the deliverables' in-tree hosts find them. Only this folder is installed as headers.
find_package(Python3 COMPONENTS Interpreter REQUIRED)
set(KW_PUBLIC_INCLUDE_DIR ${CMAKE_BINARY_DIR}/public-include)
set(kw_public_script ${CMAKE_SOURCE_DIR}/scripts/public-headers.py)
set(kw_public_list ${CMAKE_SOURCE_DIR}/cmake/deliverables/public-headers.txt)
execute_process(COMMAND ${Python3_EXECUTABLE} ${kw_public_script} list --root ${CMAKE_SOURCE_DIR}
  OUTPUT_VARIABLE kw_public_sources OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${Python3_EXECUTABLE} ${kw_public_script} names --root ${CMAKE_SOURCE_DIR}
  OUTPUT_VARIABLE kw_public_names OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${kw_public_list} ${kw_public_script})
string(REPLACE "\n" ";" kw_public_sources "${kw_public_sources}")
string(REPLACE "\n" ";" kw_public_names "${kw_public_names}")
list(TRANSFORM kw_public_sources PREPEND ${CMAKE_SOURCE_DIR}/)
list(TRANSFORM kw_public_names PREPEND ${KW_PUBLIC_INCLUDE_DIR}/bralvino/)
# The headers are by-products: the script keeps an unchanged header's time, so what includes it is
# not rebuilt when another one changes.
add_custom_command(OUTPUT ${KW_PUBLIC_INCLUDE_DIR}/staged.stamp
  BYPRODUCTS ${kw_public_names}
  COMMAND ${Python3_EXECUTABLE} ${kw_public_script} stage --root ${CMAKE_SOURCE_DIR} --out ${KW_PUBLIC_INCLUDE_DIR}
  COMMAND ${CMAKE_COMMAND} -E touch ${KW_PUBLIC_INCLUDE_DIR}/staged.stamp
  DEPENDS ${kw_public_sources} ${kw_public_list} ${kw_public_script}
  COMMENT "Staging the public headers")
add_custom_target(kw_public_headers ALL DEPENDS ${KW_PUBLIC_INCLUDE_DIR}/staged.stamp)
install(DIRECTORY ${KW_PUBLIC_INCLUDE_DIR}/bralvino DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
