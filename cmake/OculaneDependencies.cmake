# Every dependency comes from Debian's packages, except ONNX Runtime, which
# scripts/bootstrap unpacks into third_party/onnxruntime.
find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets OpenGL Test)
set(CMAKE_AUTOMOC ON)
set(CMAKE_AUTOUIC ON)

find_package(VTK REQUIRED COMPONENTS
  CommonCore CommonDataModel CommonExecutionModel
  FiltersCore FiltersSources
  RenderingCore RenderingOpenGL2 RenderingUI RenderingFreeType
  InteractionStyle InteractionWidgets)

find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
find_package(Threads REQUIRED)

set(OCULANE_ORT_PREFIX ${CMAKE_SOURCE_DIR}/third_party/onnxruntime CACHE PATH "ONNX Runtime prefix")
if(NOT EXISTS ${OCULANE_ORT_PREFIX}/lib/libonnxruntime.so)
  message(FATAL_ERROR "ONNX Runtime not found in ${OCULANE_ORT_PREFIX}: run scripts/bootstrap")
endif()
add_library(onnxruntime::onnxruntime SHARED IMPORTED GLOBAL)
set_target_properties(onnxruntime::onnxruntime PROPERTIES
  IMPORTED_LOCATION ${OCULANE_ORT_PREFIX}/lib/libonnxruntime.so
  IMPORTED_SONAME libonnxruntime.so.1
  INTERFACE_INCLUDE_DIRECTORIES ${OCULANE_ORT_PREFIX}/include)
