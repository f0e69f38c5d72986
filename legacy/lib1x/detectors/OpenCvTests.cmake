# OpenCV as the outside reference of the 1.x detectors' tests (absdiff, Sobel, connected
# components): included by each detector folder, linked into its test program only.
function(kw_lib1x_opencv_tests target)
  if(NOT TARGET ${target})
    return()
  endif()
  find_path(KW_OPENCV_INCLUDE opencv2/core.hpp PATH_SUFFIXES opencv4 REQUIRED)
  find_library(KW_OPENCV_CORE opencv_core REQUIRED)
  find_library(KW_OPENCV_IMGPROC opencv_imgproc REQUIRED)
  target_include_directories(${target} SYSTEM PRIVATE ${KW_OPENCV_INCLUDE})
  target_link_libraries(${target} PRIVATE ${KW_OPENCV_IMGPROC} ${KW_OPENCV_CORE})
endfunction()
