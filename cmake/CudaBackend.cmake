# The GPU build (VORN_CUDA): nvcc compiles the device sources of src/backend/cuda/ and every backend routine
# source that launches element bodies (those that include backend/Launch.h, which then resolves to the
# device launches); the host compilers keep the rest. Included from the top-level CMakeLists.txt.

# nvcc from CMAKE_CUDA_COMPILER, PATH or the toolkit's usual home.
if(NOT CMAKE_CUDA_COMPILER AND NOT DEFINED ENV{CUDACXX})
  find_program(VORN_NVCC nvcc PATHS /usr/local/cuda/bin NO_CACHE)
  if(VORN_NVCC)
    set(CMAKE_CUDA_COMPILER ${VORN_NVCC})
  endif()
endif()
include(CheckLanguage)
check_language(CUDA)
if(NOT CMAKE_CUDA_COMPILER AND NOT DEFINED ENV{CUDACXX})
  message(FATAL_ERROR "VORN_CUDA needs the CUDA compiler nvcc (CUDA 12 or newer, with cuBLAS and cuDNN 9): "
                      "none in PATH or /usr/local/cuda/bin; set CMAKE_CUDA_COMPILER or build without VORN_CUDA")
endif()

# Machine code for compute capability 7.5 and PTX for it, which the driver compiles for every newer device.
set(VORN_CUDA_ARCHITECTURES "75" CACHE STRING "CUDA architectures of the GPU build (7.5 is the lowest nvcc 13 has)")
set(CMAKE_CUDA_ARCHITECTURES ${VORN_CUDA_ARCHITECTURES})
enable_language(CUDA)
if(CMAKE_CUDA_COMPILER_VERSION VERSION_LESS 12.0)
  message(FATAL_ERROR "VORN_CUDA needs CUDA 12 or newer (found nvcc ${CMAKE_CUDA_COMPILER_VERSION})")
endif()
set(CMAKE_CUDA_STANDARD 17)
set(CMAKE_CUDA_STANDARD_REQUIRED ON)
set(CMAKE_CUDA_EXTENSIONS OFF)

find_package(CUDAToolkit REQUIRED)
find_path(CUDNN_INCLUDE_DIR cudnn.h HINTS ${CUDAToolkit_INCLUDE_DIRS} PATH_SUFFIXES cudnn)
find_library(CUDNN_LIBRARY cudnn HINTS ${CUDAToolkit_LIBRARY_DIR})
if(NOT CUDNN_INCLUDE_DIR OR NOT CUDNN_LIBRARY)
  message(FATAL_ERROR "VORN_CUDA needs cuDNN 9 (cudnn.h and libcudnn beside the CUDA toolkit)")
endif()

# nvcc's own options. No multiply-add may be fused on the device either (fmaf stays where it is written),
# so device results follow the host's order of operations; the element bodies run in lambdas the device
# launches instantiate. The host compiler behind nvcc gets the common warnings and the same contraction rule.
set(VORN_CUDA_OPTIONS --fmad=false --extended-lambda -Xcompiler=-Wall,-Wextra,-ffp-contract=off,-fno-trapping-math,-fopenmp)
if(CMAKE_BUILD_TYPE STREQUAL "Release")
  list(APPEND VORN_CUDA_OPTIONS -O3 -Xcompiler=-march=native)
endif()

# Replaces in the source list `var` each backend source that has a device source of the same name in
# src/backend/cuda/ by that device source, and marks the routine sources that launch element bodies as CUDA.
function(vorn_cuda_sources var)
  set(sources ${${var}})
  file(GLOB device_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/backend/cuda/*.cu)
  foreach(device_source ${device_sources})
    get_filename_component(name ${device_source} NAME_WE)
    list(REMOVE_ITEM sources ${CMAKE_SOURCE_DIR}/src/backend/${name}.cpp)
  endforeach()
  foreach(source ${sources})
    if(source MATCHES "/src/backend/[A-Za-z]+\\.cpp$")
      file(STRINGS ${source} launches REGEX "^#include \"backend/Launch.h\"")
      if(launches)
        set_source_files_properties(${source} PROPERTIES LANGUAGE CUDA)
      endif()
    endif()
  endforeach()
  list(APPEND sources ${device_sources})
  set(${var} ${sources} PARENT_SCOPE)
endfunction()

function(vorn_cuda_link target)
  target_compile_options(${target} PRIVATE "$<$<COMPILE_LANGUAGE:CUDA>:${VORN_CUDA_OPTIONS}>")
  target_include_directories(${target} PUBLIC ${CUDAToolkit_INCLUDE_DIRS} ${CUDNN_INCLUDE_DIR})
  target_link_libraries(${target} PUBLIC CUDA::cudart CUDA::cublas ${CUDNN_LIBRARY})
endfunction()
