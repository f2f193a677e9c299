# bench/app_startup: time from starting corvane (offscreen) to its first drawn window.
if(TARGET corvane)
  quillon_add_bench(app_startup SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/app_startup/app_startup_bench.cpp LIBS)
  target_compile_definitions(app_startup PRIVATE CORVANE_PROGRAM="$<TARGET_FILE:corvane>")
  add_dependencies(app_startup corvane)
endif()
