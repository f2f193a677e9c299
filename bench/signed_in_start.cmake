# bench/signed_in_start: a signed-in start of corvane with 10,000 saved logins, timed to the first
# page of the saved-logins pane. It runs itself inside bench/support/signed_in_session.sh, so it
# has its own main and needs the stand-in and the sign-in helper built.
if(TARGET corvane AND TARGET signed_in_user AND TARGET corvane-standins)
  add_executable(signed_in_start ${CMAKE_CURRENT_SOURCE_DIR}/signed_in_start/signed_in_start_bench.cpp)
  target_include_directories(signed_in_start PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(signed_in_start PRIVATE benchmark::benchmark)
  target_compile_definitions(signed_in_start PRIVATE CORVANE_PROGRAM="$<TARGET_FILE:corvane>"
    SIGNED_IN_SESSION_SCRIPT="${CMAKE_CURRENT_SOURCE_DIR}/support/signed_in_session.sh" BUILD_DIR="${PROJECT_BINARY_DIR}")
  add_dependencies(signed_in_start corvane signed_in_user corvane-standins)
endif()
