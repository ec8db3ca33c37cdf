# The stand-in text converter (FakeConverter.c) in its variants, for the converter bridge's tests and
# benchmark: <build>/fakecnv/fakecnv.so (every entry point), fakecnv_noinit.so, fakecnv_nortf.so and
# fakecnv_minimal.so. They are built without the sanitizers, so that Python's ctypes loads the same library
# as the sanitized tests; the bridge's blocks and reads still pass the sanitizers' interceptors.
# Tests and benchmarks both include it: every including directory gets the names, the targets are made once.
set(QZR_FAKECNV_DIR ${CMAKE_BINARY_DIR}/fakecnv)
set(QZR_FAKECNV_TARGETS)
foreach(variant "fakecnv" "fakecnv_noinit:FAKECNV_NO_INIT" "fakecnv_nortf:FAKECNV_NO_RTF"
                "fakecnv_minimal:FAKECNV_MINIMAL")
  string(REPLACE ":" ";" parts ${variant})
  list(GET parts 0 name)
  list(APPEND QZR_FAKECNV_TARGETS qzr_${name})
  if(TARGET qzr_${name})
    continue()
  endif()
  add_library(qzr_${name} MODULE ${CMAKE_SOURCE_DIR}/tests/support/FakeConverter.c)
  set_target_properties(qzr_${name} PROPERTIES
    COMPILE_OPTIONS "-O1;-Wall;-Wextra" LINK_OPTIONS "" C_STANDARD 11
    PREFIX "" OUTPUT_NAME ${name} LIBRARY_OUTPUT_DIRECTORY ${QZR_FAKECNV_DIR})
  list(LENGTH parts n)
  if(n GREATER 1)
    list(GET parts 1 define)
    target_compile_definitions(qzr_${name} PRIVATE ${define})
  endif()
endforeach()
