# bench/signed_in_memory.sh: resident memory of corvane restarted with a stored sign-in; this
# helper prepares that sign-in (it is no benchmark of its own).
if(TARGET corvane)
  add_executable(signed_in_user ${CMAKE_CURRENT_SOURCE_DIR}/signed_in_memory/signed_in_user.cpp)
  target_include_directories(signed_in_user PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(signed_in_user PRIVATE corvane-app)
endif()
